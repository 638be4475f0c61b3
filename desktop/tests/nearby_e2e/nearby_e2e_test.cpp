// Nearby mode from page to page: two real Pexil programs, each with its own home, find each
// other over multicast DNS inside the test's network namespace, link, and chat through their
// main pages, driven the way a user would: fields filled, buttons pressed, forms sent.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "driven_pexil.hpp"
#include "temp_folder.hpp"

namespace pexil::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using std::chrono::seconds;

// WebKit's first start in a fresh profile is slow on a loaded machine, and discovery takes
// an announce round or two; the limits only bound a hang.
constexpr auto kRequestLimit = seconds(120);
constexpr int kPageWaitMs = 90'000;

// Helpers defined at the top of every script: waiting for the page to reach a state (watched
// by a mutation observer, never by a fixed delay), filling a field as typing does, pressing.
const std::string kHelpers = R"JS(
const waitFor = (condition, what) => new Promise((resolve, reject) => {
  let observer = null;
  let timer = null;
  const check = () => {
    let value = null;
    try { value = condition(); } catch (error) { value = null; }
    if (value) {
      observer?.disconnect();
      clearTimeout(timer);
      resolve(value);
      return true;
    }
    return false;
  };
  if (check()) return;
  observer = new MutationObserver(check);
  observer.observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
  timer = setTimeout(() => {
    observer.disconnect();
    reject(new Error('timed out waiting for ' + what + '; the page shows: ' + document.body.innerText));
  }, )JS" + std::to_string(kPageWaitMs) +
                             R"JS();
});
const fill = (selector, text) => {
  const field = document.querySelector(selector);
  field.focus();
  field.value = text;
  field.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: text }));
  return field;
};
const press = (selector) => document.querySelector(selector).click();
const rows = (body) => [...document.querySelectorAll('.msg')]
  .filter((row) => row.querySelector('.msg-body').textContent === body);
)JS";

std::string js(const std::string& text) {
  return json(text).dump();
}

class NearbyEndToEnd : public ::testing::Test {
 protected:
  // Runs a script and expects it to succeed; its value.
  json run(DrivenPexil& pexil, const std::string& body) {
    json reply = pexil.script(kHelpers + body, kRequestLimit);
    EXPECT_TRUE(reply.contains("ok")) << reply.dump() << "\n" << pexil.output();
    return reply.value("ok", json());
  }

  // Starts nearby mode under `nick` and joins the channel "lobby".
  void start_nearby(DrivenPexil& pexil, const std::string& nick) {
    run(pexil, R"(
      await waitFor(() => document.querySelector('#nick-input'), 'the nickname field');
      fill('#nick-input', )" +
                   js(nick) + R"();
      press('[data-action="start"]');
      await waitFor(() => document.querySelector('.state[data-state="on"]'), 'nearby mode on');
      fill('[data-keep="join"]', 'lobby');
      press('[data-action="join"]');
      await waitFor(() => document.querySelector('[data-keep="composer"]'), 'the composer');
      return true;)");
  }

  // Waits until the peer list shows `nick` in "#lobby"; what the list shows of it.
  json wait_for_peer(DrivenPexil& pexil, const std::string& nick) {
    return run(pexil, R"(
      const peer = await waitFor(() => [...document.querySelectorAll('.peer')].find((p) =>
          p.querySelector('.peer-nick').textContent === )" +
                          js(nick) + R"( &&
          p.querySelector('.peer-chans').textContent.includes('#lobby')), 'the peer');
      return { nick: peer.querySelector('.peer-nick').textContent,
               chans: peer.querySelector('.peer-chans').textContent };)");
  }

  // Types `line` into the composer and sends it.
  void say(DrivenPexil& pexil, const std::string& line) {
    run(pexil, R"(
      fill('[data-keep="composer"]', )" +
                   js(line) + R"();
      press('[data-action="say"]');
      return true;)");
  }

  // Waits until the stream shows `line`; how often and with which nickname and time.
  json wait_for_line(DrivenPexil& pexil, const std::string& line) {
    return run(pexil, R"(
      const [row] = await waitFor(() => rows()" +
                          js(line) + R"().length > 0 && rows()" + js(line) + R"(), 'the line');
      const time = row.querySelector('time');
      const at = new Date(Date.parse(time.getAttribute('datetime')));
      const pad = (n) => String(n).padStart(2, '0');
      return { count: rows()" +
                          js(line) + R"().length,
               nick: row.querySelector('.msg-nick').textContent,
               datetime: time.getAttribute('datetime'),
               shown: time.textContent,
               expected: pad(at.getHours()) + ':' + pad(at.getMinutes()) };)");
  }

  // Nothing of a nickname became markup: no image element, no handler ran.
  json markup_check(DrivenPexil& pexil) {
    return run(pexil, R"(
      return { images: document.querySelectorAll('img').length,
               ran: window.__nearbyMarkupRan === true };)");
  }

  void keep_snapshot(DrivenPexil& pexil, const std::string& name) {
    fs::create_directories(PEXIL_ARTIFACT_DIR);
    fs::path png = fs::path(PEXIL_ARTIFACT_DIR) / name;
    json reply = pexil.snapshot(png, kRequestLimit);
    EXPECT_TRUE(reply.contains("ok")) << reply.dump();
    EXPECT_TRUE(fs::exists(png)) << png;
  }

  const TempFolder scratch_{"run", PEXIL_SCRATCH_DIR};
};

TEST_F(NearbyEndToEnd, TwoProgramsSeeEachOtherAndALineReachesThePeerOnceAndTheSenderOnce) {
  const std::string ann = "ann";
  const std::string bob = "<img src=x onerror=\"window.__nearbyMarkupRan=true\">bob";
  DrivenPexil a(PEXIL_PAGE_DRIVER, scratch_ / "ann");
  DrivenPexil b(PEXIL_PAGE_DRIVER, scratch_ / "bob");
  ASSERT_TRUE(a.started());
  ASSERT_TRUE(b.started());

  start_nearby(a, ann);
  start_nearby(b, bob);
  if (HasFailure()) {
    return;
  }

  // Each sees the other in its peer list, with the channel it joined.
  EXPECT_EQ(wait_for_peer(a, bob), (json{{"nick", bob}, {"chans", "#lobby"}}));
  EXPECT_EQ(wait_for_peer(b, ann), (json{{"nick", ann}, {"chans", "#lobby"}}));
  if (HasFailure()) {
    return;
  }

  // bob has a line half typed, with the focus in the composer, when ann's line arrives.
  run(b, "fill('[data-keep=\"composer\"]', 'half a thou'); return true;");
  say(a, "hello from ann <b>not bold</b>");
  const std::regex utc_second(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
  json seen = wait_for_line(b, "hello from ann <b>not bold</b>");
  EXPECT_EQ(seen["count"], 1);
  EXPECT_EQ(seen["nick"], ann);
  EXPECT_TRUE(std::regex_match(seen["datetime"].get<std::string>(), utc_second)) << seen;
  EXPECT_EQ(seen["shown"], seen["expected"]);
  json own = wait_for_line(a, "hello from ann <b>not bold</b>");
  EXPECT_EQ(own["count"], 1) << "the sender's own view shows its line exactly once";
  EXPECT_EQ(own["nick"], ann);
  EXPECT_EQ(own["datetime"], seen["datetime"]);

  // The incoming line redrew bob's view; his unsent text and its focus stayed.
  EXPECT_EQ(run(b, R"(
      const field = document.querySelector('[data-keep="composer"]');
      return { value: field.value, focused: document.activeElement === field };)"),
            (json{{"value", "half a thou"}, {"focused", true}}));

  // bob's answer: his nickname shows as text in both windows.
  say(b, "hi ann");
  json at_ann = wait_for_line(a, "hi ann");
  EXPECT_EQ(at_ann["count"], 1);
  EXPECT_EQ(at_ann["nick"], bob);
  json at_bob = wait_for_line(b, "hi ann");
  EXPECT_EQ(at_bob["count"], 1);
  EXPECT_EQ(at_bob["nick"], bob);
  EXPECT_EQ(run(b, "return document.querySelector('#nick-input').value;"), bob);
  EXPECT_EQ(markup_check(a), (json{{"images", 0}, {"ran", false}}));
  EXPECT_EQ(markup_check(b), (json{{"images", 0}, {"ran", false}}));

  // bob's line arrived after ann's: by now a second copy of ann's line would have shown.
  EXPECT_EQ(wait_for_line(a, "hello from ann <b>not bold</b>")["count"], 1);
  EXPECT_EQ(wait_for_line(b, "hello from ann <b>not bold</b>")["count"], 1);

  keep_snapshot(a, "nearby-ann.png");
  keep_snapshot(b, "nearby-bob.png");

  // bob stops: his links end, and ann's peer list empties.
  run(b, R"(
      press('[data-action="stop"]');
      await waitFor(() => document.querySelector('.state[data-state="off"]'), 'nearby mode off');
      return true;)");
  EXPECT_EQ(run(a, R"(
      await waitFor(() => document.querySelectorAll('.peer').length === 0, 'an empty peer list');
      return document.querySelector('.peers').innerText.includes('nobody nearby yet');)"),
            true);
}

TEST_F(NearbyEndToEnd, TheStreamStaysPinnedToTheBottomOnlyWithin60PixelsOfIt) {
  DrivenPexil a(PEXIL_PAGE_DRIVER, scratch_ / "ann");
  DrivenPexil b(PEXIL_PAGE_DRIVER, scratch_ / "bob");
  ASSERT_TRUE(a.started());
  ASSERT_TRUE(b.started());
  start_nearby(a, "ann");
  start_nearby(b, "bob");
  wait_for_peer(a, "bob");
  wait_for_peer(b, "ann");
  if (HasFailure()) {
    return;
  }

  // Enough lines to overflow bob's stream, each sent once ann's view shows the one before.
  run(a, R"(
      for (let i = 0; i < 40; i += 1) {
        fill('[data-keep="composer"]', 'line ' + i);
        press('[data-action="say"]');
        await waitFor(() => rows('line ' + i).length === 1, 'line ' + i);
      }
      return true;)");
  wait_for_line(b, "line 39");
  // How far bob's stream is from its bottom, after `scroll` set its position and the line
  // `line` from ann arrived.
  auto distance_after = [&](const std::string& scroll, const std::string& line) {
    run(b, "const s = document.querySelector('[data-scroll=\"stream\"]'); " + scroll +
               "; return true;");
    say(a, line);
    return run(b, R"(
        await waitFor(() => rows()" +
                      js(line) + R"().length === 1, 'the line');
        const s = document.querySelector('[data-scroll="stream"]');
        return { overflow: s.scrollHeight > s.clientHeight + 120, top: s.scrollTop,
                 distance: Math.round(s.scrollHeight - s.scrollTop - s.clientHeight) };)");
  };

  json at_bottom = distance_after("", "line 40");
  EXPECT_EQ(at_bottom["overflow"], true) << at_bottom;
  EXPECT_LE(at_bottom["distance"].get<int>(), 1) << at_bottom;

  json near_bottom =
      distance_after("s.scrollTop = s.scrollHeight - s.clientHeight - 50", "line 41");
  EXPECT_LE(near_bottom["distance"].get<int>(), 1) << "50 px from the bottom follows new lines";

  json read_up = distance_after("s.scrollTop = 0", "line 42");
  EXPECT_EQ(read_up["top"], 0) << "a reader further up keeps the place";
  EXPECT_GT(read_up["distance"].get<int>(), 60) << read_up;
}

}  // namespace
}  // namespace pexil::testing
