/*
 * Tests the panic machinery: how PanicInfo formats location and message, how panic and run_guarded
 * report through the installed hook, that set_panic_hook returns the hook it replaces, and the
 * text the default hook writes. RecordedPanics installs a recording hook for one scope, so each
 * test counts only its own panics.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "base/panic.hpp"

namespace pexil {
namespace {

// Installs a hook that records every panic and puts the old hook back afterwards.
class RecordedPanics {
 public:
  RecordedPanics() {
    // The replaced hook is kept so the destructor can put it back.
    previous_ = set_panic_hook([this](const PanicInfo& info) { seen.push_back(info); });
  }
  ~RecordedPanics() { set_panic_hook(previous_); }
  std::vector<PanicInfo> seen;

 private:
  PanicHook previous_;
};

TEST(PanicInfo, JoinsLocationWithColonsAndNamesANonTextPayload) {
  PanicInfo text{"src/app/run.cpp", 42, 7, "boom"};
  EXPECT_EQ(text.location(), "src/app/run.cpp:42:7");
  EXPECT_EQ(text.message_text(), "boom");
  PanicInfo opaque{"f.cpp", 1, 2, std::nullopt};
  EXPECT_EQ(opaque.message_text(), "<non-string panic payload>");
  // An empty message is still text, so it is not shown as the non-string placeholder.
  PanicInfo empty_text{"f.cpp", 1, 2, ""};
  EXPECT_EQ(empty_text.message_text(), "");
}

TEST(Panic, RunsTheHookWithTheCallersLocationThenUnwinds) {
  RecordedPanics panics;
  int line = 0;
  bool completed = run_guarded([&] {
    // __LINE__ + 1 is the line of the panic call, so the hook must report the caller's position,
    // not a position inside panic.
    line = __LINE__ + 1;
    panic("composed " + std::to_string(3));
  });
  EXPECT_FALSE(completed);
  ASSERT_EQ(panics.seen.size(), 1u);
  EXPECT_EQ(panics.seen[0].message, "composed 3");
  EXPECT_EQ(panics.seen[0].line, static_cast<std::uint32_t>(line));
  EXPECT_TRUE(panics.seen[0].file.ends_with("panic_test.cpp"));
  EXPECT_GT(panics.seen[0].column, 0u);
}

TEST(Panic, EscapingExceptionsAreReportedAsPanics) {
  RecordedPanics panics;
  // A std::runtime_error is reported with its what() text, and a thrown int with the non-string
  // placeholder. A body that returns gives true and adds no report.
  EXPECT_FALSE(run_guarded([] { throw std::runtime_error("bad state"); }));
  EXPECT_FALSE(run_guarded([] { throw 17; }));
  EXPECT_TRUE(run_guarded([] {}));
  ASSERT_EQ(panics.seen.size(), 2u);
  EXPECT_EQ(panics.seen[0].message_text(), "bad state");
  EXPECT_EQ(panics.seen[1].message_text(), "<non-string panic payload>");
}

TEST(Panic, SetHookReturnsTheHookItReplaced) {
  int calls = 0;
  PanicHook first = set_panic_hook([&](const PanicInfo&) { ++calls; });
  // Putting `first` back returns the hook installed just before it, the lambda that counts calls.
  PanicHook mine = set_panic_hook(first);
  ASSERT_TRUE(mine);
  mine(PanicInfo{});
  EXPECT_EQ(calls, 1);
}

TEST(Panic, DefaultHookReportsThreadLocationAndMessageOnStandardError) {
  ::testing::internal::CaptureStderr();
  // default_panic_hook returns the hook itself, which is called here directly with a location of
  // a.cpp:3:4 and no text.
  default_panic_hook()(PanicInfo{"a.cpp", 3, 4, std::nullopt});
  std::string text = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(text.find("panicked at a.cpp:3:4:\n<non-string panic payload>\n"), std::string::npos);
}

}  // namespace
}  // namespace pexil
