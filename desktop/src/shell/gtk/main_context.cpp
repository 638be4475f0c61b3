/*
 * Wraps each closure in a heap Task that run_task calls once and free_task deletes as the GLib
 * source's destroy notify.
 */
#include "shell/gtk/main_context.hpp"

#include <exception>

#include <glib.h>

namespace pexil::shell::gtk {
namespace {

using Task = std::function<void()>;

gboolean run_task(gpointer data) {
  // Tasks reach here already guarded by the application; nothing may unwind into GLib.
  try {
    (*static_cast<Task*>(data))();
  } catch (...) {
    // Exceptions must not propagate through GLib's C frames, so any that escapes ends the process.
    std::terminate();
  }
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) {
  delete static_cast<Task*>(data);
}

}  // namespace

void invoke_on_main(Task task) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task, new Task(std::move(task)),
                             free_task);
}

void queue_on_main(Task task) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_task, new Task(std::move(task)), free_task);
  g_source_attach(source, g_main_context_default());
  // The attached context holds its own reference, so dropping ours leaves the source alive until
  // it runs.
  g_source_unref(source);
}

}  // namespace pexil::shell::gtk
