/*
 * Doubles for AppKit's side of the panel conversion. FakeRuntime keeps named classes, each with an
 * optional parent and a table of methods keyed by selector name. Method lookup walks from a class
 * up through its parents, and every set_implementation is recorded and then written into the table
 * entry that the MethodRef points at. FakePanelFacility hands out FakePanels by label; each panel
 * records the setters called on it as text, and the facility can be told to fail a conversion.
 * PanelBackend adds that facility, a mutex-guarded set of open window labels, and a switch that
 * makes the hand-off to the main loop fail.
 */
#pragma once
// Doubles of AppKit's side of the conversion, which cannot run here: a panel facility that
// records the settings it is given and an object runtime of named classes with method tables.

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "recording_backend.hpp"
#include "shell/panel_facility.hpp"

namespace pexil::testing {

// A MethodRef from FakeRuntime is the address of an entry in methods, so a swap changes the entry
// for every later lookup.
struct FakeClass {
  std::string name;
  FakeClass* parent = nullptr;
  std::map<std::string, shell::Implementation> methods;
};

// The window is what send_window answers; null stands for a view that is in no window.
struct FakeObject {
  FakeClass* cls = nullptr;
  FakeObject* window = nullptr;  // for views
};

class FakeRuntime : public shell::ObjectRuntime {
 public:
  // Adding a name twice gives a fresh class with no methods. The reference stays valid while the
  // name is kept, because the map holds the class on the heap.
  FakeClass& add_class(const std::string& name, FakeClass* parent = nullptr) {
    auto& entry = classes_[name];
    entry = std::make_unique<FakeClass>(FakeClass{name, parent, {}});
    return *entry;
  }
  void remove_class(const std::string& name) { classes_.erase(name); }

  shell::ClassRef find_class(std::string_view name) override {
    auto found = classes_.find(std::string(name));
    return found == classes_.end() ? nullptr : found->second.get();
  }
  // A selector is the address of its name inside the set. std::set never moves its elements, so
  // the same name always yields the same pointer, and instance_method turns that pointer back into
  // the name.
  shell::SelectorRef register_selector(std::string_view name) override {
    return &*selectors_.insert(std::string(name)).first;
  }
  // Searches the class first, then each parent in turn, so the nearest definition wins. Returns
  // null when no class in the chain has the selector.
  shell::MethodRef instance_method(shell::ClassRef cls, shell::SelectorRef selector) override {
    const auto& name = *static_cast<const std::string*>(selector);
    for (auto* c = static_cast<FakeClass*>(const_cast<void*>(cls)); c != nullptr; c = c->parent) {
      if (auto found = c->methods.find(name); found != c->methods.end()) {
        return &found->second;
      }
    }
    return nullptr;
  }
  shell::Implementation implementation(shell::MethodRef method) override {
    return *static_cast<shell::Implementation*>(method);
  }
  // on_swap runs before the write, so it still sees the previous implementation in the entry.
  void set_implementation(shell::MethodRef method, shell::Implementation implementation) override {
    swaps.push_back(method);
    if (on_swap) {
      on_swap(method, implementation);
    }
    *static_cast<shell::Implementation*>(method) = implementation;
  }
  shell::ObjectRef send_window(shell::ObjectRef view) override {
    return static_cast<FakeObject*>(view)->window;
  }
  bool is_kind_of(shell::ObjectRef object, shell::ClassRef cls) override {
    for (FakeClass* c = static_cast<FakeObject*>(object)->cls; c != nullptr; c = c->parent) {
      if (c == cls) {
        return true;
      }
    }
    return false;
  }

  // Sends a BOOL message as AppKit would: the implementation found for the receiver's class.
  bool send(FakeObject& receiver, const std::string& selector, const void* argument = nullptr) {
    auto* method = instance_method(receiver.cls, register_selector(selector));
    return implementation(method)(&receiver, register_selector(selector), argument);
  }

  // Each MethodRef passed to set_implementation, in call order; tests count the installed
  // overrides by its size.
  std::vector<shell::MethodRef> swaps;
  std::function<void(shell::MethodRef, shell::Implementation)> on_swap;

 private:
  std::map<std::string, std::unique_ptr<FakeClass>> classes_;
  std::set<std::string> selectors_;
};

// Each setter is recorded as its name and value, in call order, so a test can compare the whole
// sequence.
class FakePanel : public shell::Panel {
 public:
  void set_style_mask(std::uint64_t mask) override {
    calls.push_back("style_mask " + std::to_string(mask));
  }
  void set_becomes_key_only_if_needed(bool v) override {
    calls.push_back(std::string("becomes_key_only_if_needed ") + (v ? "YES" : "NO"));
  }
  void set_floating_panel(bool v) override {
    calls.push_back(std::string("floating_panel ") + (v ? "YES" : "NO"));
  }
  void set_level(std::int64_t level) override { calls.push_back("level " + std::to_string(level)); }
  void set_released_when_closed(bool v) override {
    calls.push_back(std::string("released_when_closed ") + (v ? "YES" : "NO"));
  }
  std::vector<std::string> calls;
};

class FakePanelFacility : public shell::PanelFacility {
 public:
  explicit FakePanelFacility(FakeRuntime& runtime) : runtime_(runtime) {}

  shell::Panel* panel(std::string_view label) override {
    auto found = panels.find(std::string(label));
    return found == panels.end() ? nullptr : &found->second;
  }
  // Every attempt is counted, failed ones included. On success the label's panel is created, or
  // reused if present, so panel() finds it afterwards; a failure leaves panels untouched.
  Result<shell::Panel*> convert(std::string_view label) override {
    ++conversions;
    if (fail_with) {
      return fail(*fail_with);
    }
    return static_cast<shell::Panel*>(&panels[std::string(label)]);
  }
  std::string_view panel_class_name() const override { return "FakePanelClass"; }
  shell::ObjectRuntime& runtime() override { return runtime_; }

  std::map<std::string, FakePanel> panels;
  std::optional<std::string> fail_with;
  int conversions = 0;

 private:
  FakeRuntime& runtime_;
};

// A recording backend with a panel facility and a hand-off to the main loop that may fail.
class PanelBackend : public RecordingBackend {
 public:
  explicit PanelBackend(shell::PanelFacility* facility) : facility_(facility) {}
  shell::PanelFacility* panel_facility() override { return facility_; }
  // With refuse_hand_off set, the task is dropped and the error text comes back; otherwise
  // RecordingBackend takes the task.
  Result<void> post_to_main(std::function<void()> task) override {
    if (refuse_hand_off) {
      return fail(std::string("the event loop is gone"));
    }
    return RecordingBackend::post_to_main(std::move(task));
  }
  bool has_window(std::string_view label) override {
    // The lock is needed because a caller thread may ask while the test thread opens or closes
    // windows.
    std::lock_guard lock(windows_mutex_);
    return windows_.contains(std::string(label));
  }
  void open_window(const std::string& label) {
    std::lock_guard lock(windows_mutex_);
    windows_.insert(label);
  }
  void close_window(const std::string& label) {
    std::lock_guard lock(windows_mutex_);
    windows_.erase(label);
  }
  bool refuse_hand_off = false;

 private:
  shell::PanelFacility* facility_;
  std::mutex windows_mutex_;
  std::set<std::string> windows_;
};

}  // namespace pexil::testing
