// Nearby mode's speed, inside a private network namespace:
//   - message latency: mesh_send on node A until node B's link thread hands "mesh:msg" to
//     its event sink, measured as the floor is: half the round trip of a ping-pong (each node
//     answers the other's message from its link thread), against half the round trip of
//     the same bytes over loopback TCP between two plain threads (one writes and reads,
//     the other reads the line and writes it back). Blocks of the two alternate. Each pair
//     of threads runs on one CPU, on two CPUs, and where the scheduler puts it: which of
//     these a pair gets decides more than anything either side does (waking a thread on
//     an idle CPU of a virtual machine can cost tens of microseconds), so the placements
//     are measured apart. Then the same one way, the caller waiting on a condition;
//   - one broadcast to 32 linked peers: the time mesh_send takes, and until the last of the
//     32 nodes has emitted "mesh:msg", against writing the same bytes to 32 plain sockets
//     read by 32 threads;
//   - discovery: from two mesh_start calls (real multicast DNS responders) until each
//     node's "mesh:peers" holds the other.
// Run: scripts/in-netns <build>/desktop/bench/mesh/mesh_bench [latency rounds] [discovery rounds]
//      [latency|broadcast|discovery]

#include <dirent.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>

#include <array>
#include <fstream>

#include "bench_support.hpp"
#include "crypto/random.hpp"
#include "mesh/commands.hpp"
#include "mesh/frame.hpp"
#include "mesh/node.hpp"
#include "net/socket.hpp"

namespace pexil::bench {
namespace {

using namespace std::chrono_literals;

net::SocketAddress loopback(std::uint16_t port) {
  const std::uint8_t bytes[4] = {127, 0, 0, 1};
  return net::SocketAddress::ipv4(bytes, port);
}

// A node on a slot of its own, reporting to its own timed events.
struct BenchNode {
  BenchNode(const std::string& nick, mesh::MeshEnvironment env,
            std::shared_ptr<mesh::EventSink> events = std::make_shared<TimedEvents>())
      : timed(std::dynamic_pointer_cast<TimedEvents>(events)) {
    id = mesh::mesh_start(slot, std::move(events), nick, env).value().id;
  }
  ~BenchNode() { mesh::mesh_stop(slot); }
  mesh::Mesh& node() { return *slot.node; }
  bool lists(const std::string& peer_id) {
    for (const auto& view : mesh::mesh_peers(slot)) {
      if (view.id == peer_id) {
        return true;
      }
    }
    return false;
  }

  std::shared_ptr<TimedEvents> timed;  // null for other kinds of sink
  mesh::Slot slot;
  std::string id;
};

mesh::MeshEnvironment quiet_environment() {
  auto env = mesh::MeshEnvironment::system();
  env.make_responder =
      [](std::shared_ptr<pexil::Clock>) -> Result<std::shared_ptr<mdns::Responder>> {
    return std::shared_ptr<mdns::Responder>(std::make_shared<QuietResponder>());
  };
  return env;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A connected pair of loopback sockets with no-delay, as links have.
std::pair<net::Fd, net::Fd> socket_pair() {
  auto listener = net::listen_tcp(loopback(0), 1).value();
  auto client = net::connect_tcp(loopback(net::local_port(listener).value()), 3s).value();
  auto server = net::accept_connection(listener).value();
  (void)net::set_no_delay(client);
  (void)net::set_no_delay(server);
  return {std::move(client), std::move(server)};
}

// Reads one whole line from `fd` into `buffer`; false at the end of the stream.
bool read_line(int fd, std::string& buffer) {
  buffer.clear();
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) {
      return false;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
    if (buffer.back() == '\n') {
      return true;
    }
  }
}

// The line a mesh_send of this body writes, for the raw floors.
std::string message_line(const std::string& body) {
  return mesh::frame_line(
      mesh::Msg{"n_0123456789ab", "n_bench", "ann", body, "2024-01-01T00:00:00Z", "", ""});
}

const std::string kLatencyBody = "a nearby message of ordinary length, like most people write";

// Where the two threads of a ping-pong run: the writer side (node A's link thread, or the
// floor's writing thread) and the answering side. -1: wherever the scheduler puts it.
struct Placement {
  const char* name;
  int writer_cpu;
  int answer_cpu;
};

// Keeps the calling thread on `cpu` (nothing for -1).
void pin_to(int cpu) {
  if (cpu < 0) {
    return;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  (void)pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &set)) {
        cpus.push_back(cpu);
      }
    }
  }
  return cpus;
}

void latency_ping_pong(int rounds, const Placement& placement) {
  constexpr int kBlocks = 10;
  const int per_block = std::max(rounds / kBlocks, 1);
  auto ann_events = std::make_shared<AnsweringEvents>();
  auto bob_events = std::make_shared<AnsweringEvents>();
  BenchNode ann("ann", quiet_environment(), ann_events);
  BenchNode bob("bob", quiet_environment(), bob_events);
  bob.node().dial(ann.id, loopback(ann.node().port()));
  if (!wait_until([&] { return ann.lists(bob.id) && bob.lists(ann.id); }, 10s)) {
    std::printf("latency: the two nodes did not link\n");
    return;
  }

  // A node's link thread takes its place when it first answers.
  bob_events->on_message = [&bob, cpu = placement.answer_cpu] {
    static thread_local bool placed = false;
    if (!placed) {
      pin_to(cpu);
      placed = true;
    }
    (void)mesh::mesh_send(bob.slot, "n_bench", kLatencyBody, "", "");
  };
  std::mutex mutex;
  std::condition_variable block_done;
  int left = 0;
  Clock::time_point sent_at;
  std::vector<double> mesh_us;
  bool measuring = false;
  ann_events->on_message = [&] {
    static thread_local bool placed = false;
    if (!placed) {
      pin_to(placement.writer_cpu);
      placed = true;
    }
    const auto now = Clock::now();
    std::unique_lock lock(mutex);
    if (measuring) {
      mesh_us.push_back(Micros(now - sent_at).count() / 2);
    }
    if (--left == 0) {
      block_done.notify_all();
      return;
    }
    sent_at = Clock::now();
    lock.unlock();
    (void)mesh::mesh_send(ann.slot, "n_bench", kLatencyBody, "", "");
  };

  auto [client, server] = socket_pair();
  std::thread echo([server = std::move(server), cpu = placement.answer_cpu] {
    pin_to(cpu);
    std::string line;
    while (read_line(server.get(), line)) {
      if (!net::write_all(server, line).ok) {
        return;
      }
    }
  });
  cpu_set_t own_cpus;
  CPU_ZERO(&own_cpus);
  (void)pthread_getaffinity_np(pthread_self(), sizeof own_cpus, &own_cpus);
  pin_to(placement.writer_cpu);
  const std::string line = message_line(kLatencyBody);
  std::string back;
  std::vector<double> floor_us;

  // The first block of each is a warm-up.
  for (int block = 0; block <= kBlocks; ++block) {
    for (int round = 0; round < per_block; ++round) {
      const auto raw_at = Clock::now();
      (void)net::write_all(client, line);
      read_line(client.get(), back);
      if (block > 0) {
        floor_us.push_back(Micros(Clock::now() - raw_at).count() / 2);
      }
    }
    std::unique_lock lock(mutex);
    measuring = block > 0;
    left = per_block;
    sent_at = Clock::now();
    lock.unlock();
    (void)mesh::mesh_send(ann.slot, "n_bench", kLatencyBody, "", "");
    lock.lock();
    if (!block_done.wait_for(lock, 30s, [&] { return left == 0; })) {
      std::printf("latency: a ping-pong block did not finish\n");
      left = 0;
      break;
    }
  }
  ann_events->on_message = nullptr;
  bob_events->on_message = nullptr;
  client.reset();
  echo.join();
  (void)pthread_setaffinity_np(pthread_self(), sizeof own_cpus, &own_cpus);
  std::printf("message latency as a ping-pong, %s, %d rounds, %zu-byte line\n", placement.name,
              per_block * kBlocks, line.size());
  report("mesh_send -> mesh:msg", mesh_us, "us");
  report("raw TCP ping-pong, half", floor_us, "us");
  ratio("latency ratio (mesh / floor)", mesh_us, floor_us);
}

void latency(int rounds) {
  const std::string& body = kLatencyBody;
  BenchNode ann("ann", quiet_environment());
  BenchNode bob("bob", quiet_environment());
  bob.node().dial(ann.id, loopback(ann.node().port()));
  if (!wait_until([&] { return ann.lists(bob.id) && bob.lists(ann.id); }, 10s)) {
    std::printf("latency: the two nodes did not link\n");
    return;
  }

  // The floor: the same bytes, written by this thread, read whole and echoed by another.
  auto [client, server] = socket_pair();
  std::thread echo([server = std::move(server)] {
    std::string line;
    while (read_line(server.get(), line)) {
      if (!net::write_all(server, line).ok) {
        return;
      }
    }
  });
  const std::string line = message_line(body);
  std::string back;

  // A second reference shaped like the mesh's own path: this thread writes, a reader thread
  // takes the line and notes the time, and this thread waits for it on a condition.
  auto [one_way_writer, one_way_server] = socket_pair();
  std::mutex one_way_mutex;
  std::condition_variable one_way_changed;
  std::optional<Clock::time_point> one_way_at;
  std::thread one_way_reader([&, server = std::move(one_way_server)] {
    std::string got;
    while (read_line(server.get(), got)) {
      const auto now = Clock::now();
      std::lock_guard lock(one_way_mutex);
      one_way_at = now;
      one_way_changed.notify_all();
    }
  });

  std::vector<double> mesh_us;
  std::vector<double> command_us;
  std::vector<double> floor_us;
  std::vector<double> one_way_us;
  for (int round = 0; round < rounds + rounds / 10; ++round) {
    const auto sent_at = Clock::now();
    auto sent = mesh::mesh_send(ann.slot, "n_bench", body, "", "");
    const auto answered = Clock::now();
    const auto arrived = bob.timed->wait_message(sent.value().id, 1, 5s);
    const auto raw_at = Clock::now();
    (void)net::write_all(client, line);
    read_line(client.get(), back);
    const auto raw_back = Clock::now();
    {
      std::lock_guard lock(one_way_mutex);
      one_way_at.reset();
    }
    const auto one_way_sent = Clock::now();
    (void)net::write_all(one_way_writer, line);
    std::unique_lock lock(one_way_mutex);
    one_way_changed.wait_for(lock, 5s, [&] { return one_way_at.has_value(); });
    if (round < rounds / 10 || arrived.empty()) {
      continue;  // warm-up
    }
    mesh_us.push_back(Micros(arrived.front() - sent_at).count());
    command_us.push_back(Micros(answered - sent_at).count());
    floor_us.push_back(Micros(raw_back - raw_at).count() / 2);
    one_way_us.push_back(Micros(*one_way_at - one_way_sent).count());
  }
  client.reset();
  echo.join();
  one_way_writer.reset();
  one_way_reader.join();
  std::printf("message latency one way, the caller waiting, %d rounds, %zu-byte line\n", rounds,
              line.size());
  report("mesh_send -> mesh:msg", mesh_us, "us");
  report("mesh_send returns", command_us, "us");
  report("raw TCP ping-pong, half", floor_us, "us");
  ratio("latency ratio (mesh / floor)", mesh_us, floor_us);
  report("raw one-way, reader notes time", one_way_us, "us");
  ratio("ratio (mesh / raw one-way)", mesh_us, one_way_us);
}

// The command's own work, with no peer to write to: id, nickname, time, frame.
void send_cost(int rounds) {
  BenchNode ann("ann", quiet_environment());
  std::vector<double> per_call_us;
  for (int batch = 0; batch < 20; ++batch) {
    const auto begin = Clock::now();
    for (int i = 0; i < rounds; ++i) {
      (void)mesh::mesh_send(ann.slot, "n_bench", "a nearby message of ordinary length", "", "");
    }
    per_call_us.push_back(Micros(Clock::now() - begin).count() / rounds);
  }
  std::array<std::uint8_t, 6> bytes{};
  std::vector<double> random_us;
  for (int batch = 0; batch < 20; ++batch) {
    const auto begin = Clock::now();
    for (int i = 0; i < rounds; ++i) {
      (void)crypto::fill_random_batched(bytes);
    }
    random_us.push_back(Micros(Clock::now() - begin).count() / rounds);
  }
  report("mesh_send, no peer (CPU)", per_call_us, "us");
  report("of which six random bytes", random_us, "us");
}

void broadcast(int rounds) {
  constexpr int kPeers = 32;
  const std::string body = "one message to every nearby peer";
  BenchNode ann("ann", quiet_environment());
  // All peers report to one sink, so that one wait sees all 32 arrivals.
  auto shared = std::make_shared<TimedEvents>();
  std::vector<std::unique_ptr<BenchNode>> peers;
  for (int i = 0; i < kPeers; ++i) {
    peers.push_back(
        std::make_unique<BenchNode>("peer" + std::to_string(i), quiet_environment(), shared));
    peers.back()->node().dial(ann.id, loopback(ann.node().port()));
  }
  if (!wait_until([&] { return mesh::mesh_peers(ann.slot).size() == kPeers; }, 20s)) {
    std::printf("broadcast: the 32 peers did not link\n");
    return;
  }

  // The floor: the same bytes written to 32 sockets, each read whole by a thread of its own.
  const std::string line = message_line(body);
  std::vector<net::Fd> writers;
  std::vector<std::thread> readers;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Clock::time_point> raw_arrivals;
  for (int i = 0; i < kPeers; ++i) {
    auto [client, server] = socket_pair();
    writers.push_back(std::move(client));
    readers.emplace_back([&, fd = server.release()] {
      std::string got;
      while (read_line(fd, got)) {
        const auto now = Clock::now();
        std::lock_guard lock(mutex);
        raw_arrivals.push_back(now);
        changed.notify_all();
      }
      ::close(fd);
    });
  }

  std::vector<double> command_us;
  std::vector<double> all_us;
  std::vector<double> raw_command_us;
  std::vector<double> raw_all_us;
  for (int round = 0; round < rounds + rounds / 10; ++round) {
    const auto sent_at = Clock::now();
    auto sent = mesh::mesh_send(ann.slot, "n_bench", body, "", "");
    const auto answered = Clock::now();
    const auto arrivals = shared->wait_message(sent.value().id, kPeers, 5s);

    {
      std::lock_guard lock(mutex);
      raw_arrivals.clear();
    }
    const auto raw_at = Clock::now();
    for (const auto& writer : writers) {
      (void)net::write_all(writer, line);
    }
    const auto raw_written = Clock::now();
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 5s, [&] { return raw_arrivals.size() == kPeers; });
    if (round < rounds / 10 || arrivals.size() != kPeers || raw_arrivals.size() != kPeers) {
      continue;
    }
    command_us.push_back(Micros(answered - sent_at).count());
    all_us.push_back(Micros(*std::ranges::max_element(arrivals) - sent_at).count());
    raw_command_us.push_back(Micros(raw_written - raw_at).count());
    raw_all_us.push_back(Micros(*std::ranges::max_element(raw_arrivals) - raw_at).count());
  }
  writers.clear();
  for (auto& reader : readers) {
    reader.join();
  }
  std::printf("one broadcast to %d linked peers, %d rounds, %zu-byte line\n", kPeers, rounds,
              line.size());
  report("mesh_send returns", command_us, "us");
  report("32 raw writes return", raw_command_us, "us");
  ratio("command ratio (mesh / raw writes)", command_us, raw_command_us);
  report("last of 32 mesh:msg", all_us, "us");
  report("last of 32 raw readers", raw_all_us, "us");
  ratio("delivery ratio (mesh / raw)", all_us, raw_all_us);
}

// The threads of this process named `name`.
int threads_named(std::string_view name) {
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') {
      continue;
    }
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string text;
    std::getline(comm, text);
    count += text == name;
  }
  closedir(dir);
  return count;
}

void discovery(int rounds) {
  std::vector<double> found_ms;
  for (int round = 0; round < rounds; ++round) {
    // Each round starts once the previous round's nodes have withdrawn their records.
    wait_until([] { return threads_named("mesh-announce") == 0; }, 15s);
    const auto started_at = Clock::now();
    BenchNode ann("ann", mesh::MeshEnvironment::system());
    BenchNode bob("bob", mesh::MeshEnvironment::system());
    auto ann_saw = ann.timed->wait_listed(bob.id, 20s);
    auto bob_saw = bob.timed->wait_listed(ann.id, 20s);
    if (!ann_saw || !bob_saw) {
      std::printf("discovery round %d: the nodes did not find each other\n", round);
      continue;
    }
    found_ms.push_back(
        std::chrono::duration<double, std::milli>(std::max(*ann_saw, *bob_saw) - started_at)
            .count());
  }
  std::printf("discovery, %d rounds\n", rounds);
  report("two mesh_start -> each lists other", found_ms, "ms");
}

}  // namespace
}  // namespace pexil::bench

int main(int argc, char** argv) {
  using namespace pexil::bench;
  if (!pexil::testing::in_private_namespace()) {
    std::fprintf(stderr,
                 "refusing to run outside a private network namespace: run it through "
                 "scripts/in-netns\n");
    return 2;
  }
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int discovery_rounds = argc > 2 ? std::atoi(argv[2]) : 10;
  // A third argument runs only that part: latency, broadcast or discovery.
  const std::string only = argc > 3 ? argv[3] : "";
  if (only.empty() || only == "latency") {
    const auto cpus = allowed_cpus();
    if (!cpus.empty()) {
      latency_ping_pong(rounds, {"each pair on one CPU", cpus[0], cpus[0]});
    }
    if (cpus.size() >= 2) {
      latency_ping_pong(rounds, {"each pair on two CPUs", cpus[0], cpus[1]});
    }
    latency_ping_pong(rounds, {"placed by the scheduler", -1, -1});
    latency(rounds);
    send_cost(rounds);
  }
  if (only.empty() || only == "broadcast") {
    broadcast(rounds / 4);
  }
  if (only.empty() || only == "discovery") {
    discovery(discovery_rounds);
  }
  return 0;
}
