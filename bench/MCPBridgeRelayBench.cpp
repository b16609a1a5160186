// The connector bridge beside plain HTTP: the same traffic to the same
// loopback server, once through the bridge's line relay (lines in over a
// pipe, relayed by the bridge client, replies out over a pipe) and once
// posted directly with libcurl on a kept-alive connection. Three loads: one
// reply of almost 8 MiB, the same reply as one event of an event stream (the
// form many hosted servers answer in), and 1,000 small request round trips.
// The plain loads are measured on each path alone, and every load on both
// paths alternating in one loop, whose ratio (median of the repetitions) is
// the figure to watch: a busy machine slows both alike there. Beside it, the
// processor time each path spends in this process (the caller's thread, and
// the bridge's own for the bridge), which a busy machine hardly changes.
// A bare relay (post the line, copy the body into the pipe, check nothing)
// is measured against the direct path the same way. Like the bridge, it
// writes a reply only once all of it has come; unlike the bridge, it copies
// a large reply into the pipe rather than lending it, and checks nothing,
// so its ratio is what a plain holding relay costs. Last, the bridge's
// client alone on the caller's thread, without the pipes, against the direct
// path: what is left of the bridge's ratio beyond it is the hand-over of
// the line and the reply between the agent and the bridge.
//
// The bare relay is the floor of any relay that takes the agent's lines over
// a pipe: two hand-overs between threads per round trip, which the direct
// path does not make. Beside it the bridge does no worse: with other builds
// loading the machine (load 13-16 on 8 processors) the 1,000 round trips
// took 4.2-5.5x the direct path through the bridge and 2.7-5.1x through the
// bare relay, with the bridge's client alone at 0.91-1.05x; the 8 MiB reply
// 1.17x through the bridge against 1.58x through the bare relay. Without the
// bridge's brief look for the agent's next line before it sleeps, the
// bridge's round trips took 5.7-6.4x in the same minutes, so the look stays.

#include "core/mcp/MCPBridgeClient.h"
#include "core/mcp/MCPKeychainBridge.h"
#include "BenchSupport.h"
#include "support/LoopbackHttpServer.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

using corvel::test::LoopbackHttpServer;
using corvel::test::LoopbackRequest;
using corvel::test::LoopbackResponse;

namespace {

constexpr int kRoundTrips = 1000;
// Under the relay's 8 MiB reply cap with room for the envelope.
constexpr qsizetype kLargeText = 8 * 1024 * 1024 - 4096;

const QByteArray smallRequest = R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})";
const QByteArray largeRequest = R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"dump"}})";
const QByteArray largeEventRequest = R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"dump"}})";

const QByteArray &largeReply()
{
    static const QByteArray reply = R"({"jsonrpc":"2.0","id":8,"result":{"content":[{"type":"text","text":")"
                                    + QByteArray(kLargeText, 'x') + R"("}]}})";
    return reply;
}

const QByteArray &largeEventStream()
{
    static const QByteArray stream = "event: message\ndata: " + QByteArray(largeReply()).replace("\"id\":8", "\"id\":9") + "\n\n";
    return stream;
}

LoopbackHttpServer &relayBenchServer()
{
    static LoopbackHttpServer server([](const LoopbackRequest &request) {
        LoopbackResponse r;
        r.headers = { { "Content-Type", "application/json" } };
        if (request.body.contains("\"id\":9")) {
            r.headers = { { "Content-Type", "text/event-stream" } };
            r.body = largeEventStream();
        } else {
            r.body = request.body.contains("\"id\":8") ? largeReply() : QByteArray(R"({"jsonrpc":"2.0","id":7,"result":{"tools":[]}})");
        }
        return r;
    });
    return server;
}

// The agent's side of a line relay on pipes: writes one line and reads its
// one reply line as a careful agent host would: into one buffer kept from
// line to line, each read taking all the pipe holds (as much as the free
// room allows), each new stretch searched for the line feed once. The reply
// is a view into that buffer until the next round trip, as the direct
// path's is into its own.
class RelayBenchPipes
{
public:
    RelayBenchPipes()
    {
        if (::pipe(m_in) != 0 || ::pipe(m_out) != 0)
            std::abort();
        m_buffer.resize(kReadRoom);
    }
    ~RelayBenchPipes()
    {
        ::close(m_in[0]);
        ::close(m_out[0]);
    }
    // The relay's ends: it reads lines from input and writes replies to output.
    int input() const { return m_in[0]; }
    int output() const { return m_out[1]; }
    // Ends the relay's input.
    void closeInput() { ::close(std::exchange(m_in[1], -1)); }

    QByteArrayView roundTrip(const QByteArray &line)
    {
        corvel::MCPKeychainBridge::writeLine(m_in[1], line);
        // What followed the last reply moves to the front.
        std::memmove(m_buffer.data(), m_buffer.data() + m_consumed, size_t(m_filled - m_consumed));
        m_filled -= m_consumed;
        m_consumed = 0;
        qsizetype scanned = 0;
        for (;;) {
            if (const void *feed = std::memchr(m_buffer.data() + scanned, '\n', size_t(m_filled - scanned))) {
                const qsizetype end = static_cast<const char *>(feed) - m_buffer.data();
                m_consumed = end + 1;
                return QByteArrayView(m_buffer.data(), end);
            }
            scanned = m_filled;
            // Room for at least a full pipe's worth; the buffer grows only
            // while the first large reply arrives.
            if (qsizetype(m_buffer.size()) - m_filled < kReadRoom)
                m_buffer.resize(std::max(2 * m_buffer.size(), size_t(m_filled + kReadRoom)));
            const ssize_t n = ::read(m_out[0], m_buffer.data() + m_filled, m_buffer.size() - size_t(m_filled));
            if (n <= 0)
                return {};
            m_filled += n;
        }
    }

private:
    static constexpr qsizetype kReadRoom = 1 << 20;
    int m_in[2] = { -1, -1 };
    int m_out[2] = { -1, -1 };
    std::vector<char> m_buffer;
    qsizetype m_filled = 0;
    qsizetype m_consumed = 0;
};

// The processor time a thread has spent so far.
std::chrono::nanoseconds relayBenchThreadCpu(std::thread &thread)
{
    clockid_t clock;
    timespec t {};
    if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0 || clock_gettime(clock, &t) != 0)
        return {};
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// A relay on a thread of its own between the agent's pipes: Loop::run
// relays from the input to the output descriptor until the input ends.
// The thread ends before the loop's state goes.
template<typename Loop>
class RelayBenchOnThread
{
public:
    RelayBenchOnThread()
    {
        m_relay = std::thread([this] {
            m_loop.run(m_pipes.input(), m_pipes.output());
            ::close(m_pipes.output());
        });
    }
    ~RelayBenchOnThread()
    {
        m_pipes.closeInput();
        m_relay.join();
    }
    std::chrono::nanoseconds cpuTime() { return relayBenchThreadCpu(m_relay); }
    QByteArrayView roundTrip(const QByteArray &line) { return m_pipes.roundTrip(line); }

private:
    Loop m_loop;
    RelayBenchPipes m_pipes;
    std::thread m_relay;
};

// The bridge as its mode runs it, on pipes instead of its standard streams.
struct RelayBenchBridgeLoop
{
    corvel::MCPBridgeClient client { relayBenchServer().url(), {} };
    void run(int input, int output)
    {
        corvel::MCPKeychainBridge::relayInput(client, corvel::MCPBridgeStreams{ input, output, 2 });
    }
};
using RelayBenchBridge = RelayBenchOnThread<RelayBenchBridgeLoop>;

size_t relayBenchCollect(char *data, size_t size, size_t count, void *target)
{
    static_cast<QByteArray *>(target)->append(data, qsizetype(size * count));
    return size * count;
}

// A direct client with the same headers and transport settings the relay
// uses: what is left between the two is the bridge's own work.
class RelayBenchDirect
{
public:
    RelayBenchDirect() : m_url(relayBenchServer().url().toUtf8())
    {
        m_curl = curl_easy_init();
        m_headers = curl_slist_append(m_headers, "Content-Type: application/json");
        m_headers = curl_slist_append(m_headers, "Accept: application/json, text/event-stream");
        m_headers = curl_slist_append(m_headers, "Expect:");
        curl_easy_setopt(m_curl, CURLOPT_URL, m_url.constData());
        curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(m_curl, CURLOPT_TCP_NODELAY, 1L);
        curl_easy_setopt(m_curl, CURLOPT_BUFFERSIZE, 512L * 1024);
        curl_easy_setopt(m_curl, CURLOPT_POST, 1L);
        curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, m_headers);
        curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, relayBenchCollect);
    }
    ~RelayBenchDirect()
    {
        curl_slist_free_all(m_headers);
        curl_easy_cleanup(m_curl);
    }
    std::chrono::nanoseconds cpuTime() { return {}; }
    // The reply body is a view into one buffer kept from exchange to
    // exchange, which stops growing once the first large reply has come.
    QByteArrayView roundTrip(const QByteArray &line)
    {
        m_body.resize(0);
        curl_easy_setopt(m_curl, CURLOPT_POSTFIELDS, line.constData());
        curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(line.size()));
        curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &m_body);
        if (curl_easy_perform(m_curl) != CURLE_OK)
            return {};
        return m_body;
    }

private:
    QByteArray m_url;
    QByteArray m_body;
    CURL *m_curl = nullptr;
    curl_slist *m_headers = nullptr;
};

// A plain line relay that holds each reply until it has all come: it reads
// each line, posts it as the direct path does and writes the body back as
// one line, copied into an output pipe as large as the bridge's, with the
// bridge's own line writer. Nothing is checked or compacted; beside the
// direct path it shows what the hand-overs alone cost a relay that copies
// its replies into the pipe.
struct RelayBenchBareLoop
{
    RelayBenchDirect direct;
    void run(int input, int output)
    {
        (void)::fcntl(output, F_SETPIPE_SZ, 1 << 20);
        std::vector<char> pending(1 << 16);
        qsizetype filled = 0;
        for (;;) {
            const void *feed = std::memchr(pending.data(), '\n', size_t(filled));
            if (!feed) {
                const ssize_t n = ::read(input, pending.data() + filled, pending.size() - size_t(filled));
                if (n <= 0)
                    return;
                filled += n;
                continue;
            }
            const qsizetype end = static_cast<const char *>(feed) - pending.data();
            const QByteArrayView body = direct.roundTrip(QByteArray(pending.data(), end));
            corvel::MCPKeychainBridge::writeLine(output, QByteArray::fromRawData(body.data(), body.size()));
            std::memmove(pending.data(), pending.data() + end + 1, size_t(filled - end - 1));
            filled -= end + 1;
        }
    }
};
using RelayBenchBareRelay = RelayBenchOnThread<RelayBenchBareLoop>;

// The bridge's client called on the caller's thread, without the pipes:
// beside the direct path, what the bridge's own work on a line costs
// (checking, compacting, matching, the HTTP exchange as it drives it),
// apart from handing the line and the reply over between processes.
class RelayBenchClientAlone
{
public:
    std::chrono::nanoseconds cpuTime() { return {}; }
    QByteArrayView roundTrip(const QByteArray &line)
    {
        QList<QByteArray> out = m_client.relay(line);
        m_reply = out.isEmpty() ? QByteArray() : std::move(out.front());
        return m_reply;
    }

private:
    corvel::MCPBridgeClient m_client { relayBenchServer().url(), {} };
    QByteArray m_reply;
};

template<typename Path>
void relayBenchLarge(benchmark::State &state)
{
    Path path;
    // The first exchange also connects and faults in the buffers; neither
    // path pays for it inside the measurement.
    path.roundTrip(largeRequest);
    for (auto _ : state) {
        if (path.roundTrip(largeRequest).size() < kLargeText)
            state.SkipWithError("short reply");
    }
    state.SetBytesProcessed(state.iterations() * largeReply().size());
}

template<typename Path>
void relayBenchSmall(benchmark::State &state)
{
    Path path;
    path.roundTrip(smallRequest);
    for (auto _ : state) {
        for (int i = 0; i < kRoundTrips; ++i) {
            if (path.roundTrip(smallRequest).isEmpty()) {
                state.SkipWithError("no reply");
                break;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kRoundTrips);
}

// Both paths in one loop, taking turns at going first, so that the load of
// the machine falls on both alike.
template<typename Relay = RelayBenchBridge, typename Load>
void relayBenchRatio(benchmark::State &state, Load load)
{
    using Clock = std::chrono::steady_clock;
    Relay bridge;
    RelayBenchDirect direct;
    load(bridge);
    load(direct);
    Clock::duration bridgeTime {}, directTime {};
    std::chrono::nanoseconds bridgeCpu {}, directCpu {};
    bool bridgeFirst = true;
    const auto timed = [&](auto &path, Clock::duration &total, std::chrono::nanoseconds &cpu) {
        const auto cpuStart = corvel::bench::threadCpuTime() + path.cpuTime();
        const auto start = Clock::now();
        const bool ok = load(path);
        total += Clock::now() - start;
        cpu += corvel::bench::threadCpuTime() + path.cpuTime() - cpuStart;
        return ok;
    };
    for (auto _ : state) {
        const bool ok = bridgeFirst ? timed(bridge, bridgeTime, bridgeCpu) && timed(direct, directTime, directCpu)
                                    : timed(direct, directTime, directCpu) && timed(bridge, bridgeTime, bridgeCpu);
        bridgeFirst = !bridgeFirst;
        if (!ok) {
            state.SkipWithError("no reply");
            break;
        }
    }
    const auto ms = [&](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count() / double(state.iterations()); };
    state.counters["bridge_ms"] = ms(bridgeTime);
    state.counters["direct_ms"] = ms(directTime);
    state.counters["ratio"] = ms(bridgeTime) / ms(directTime);
    state.counters["bridge_cpu_ms"] = ms(bridgeCpu);
    state.counters["direct_cpu_ms"] = ms(directCpu);
    state.counters["cpu_ratio"] = ms(bridgeCpu) / ms(directCpu);
}

// The load of the round-trip ratios: 1,000 small requests, each answered.
const auto relayBenchRoundTrips = [](auto &path) {
    for (int i = 0; i < kRoundTrips; ++i)
        if (path.roundTrip(smallRequest).isEmpty())
            return false;
    return true;
};

void BM_Relay8MiBRatio(benchmark::State &state)
{
    relayBenchRatio(state, [](auto &path) { return path.roundTrip(largeRequest).size() >= kLargeText; });
}

// The direct path receives the stream as it is; the bridge watches it for
// the reply and relays the reply's message.
void BM_Relay8MiBEventRatio(benchmark::State &state)
{
    relayBenchRatio(state, [](auto &path) { return path.roundTrip(largeEventRequest).size() >= kLargeText; });
}

void BM_Relay1000RoundTripsRatio(benchmark::State &state)
{
    relayBenchRatio(state, relayBenchRoundTrips);
}

// The same loads through the bare relay, against which the bridge's own
// ratio is read.
void BM_Relay8MiBBareRelayRatio(benchmark::State &state)
{
    relayBenchRatio<RelayBenchBareRelay>(state, [](auto &path) { return path.roundTrip(largeRequest).size() >= kLargeText; });
}

void BM_Relay1000RoundTripsBareRelayRatio(benchmark::State &state)
{
    relayBenchRatio<RelayBenchBareRelay>(state, relayBenchRoundTrips);
}

// The same without the pipes: the bridge's client on the caller's thread.
void BM_Relay1000RoundTripsClientAloneRatio(benchmark::State &state)
{
    relayBenchRatio<RelayBenchClientAlone>(state, relayBenchRoundTrips);
}

void BM_Relay8MiBThroughBridge(benchmark::State &state) { relayBenchLarge<RelayBenchBridge>(state); }
void BM_Relay8MiBDirect(benchmark::State &state) { relayBenchLarge<RelayBenchDirect>(state); }
void BM_Relay1000RoundTripsThroughBridge(benchmark::State &state) { relayBenchSmall<RelayBenchBridge>(state); }
void BM_Relay1000RoundTripsDirect(benchmark::State &state) { relayBenchSmall<RelayBenchDirect>(state); }

BENCHMARK(BM_Relay8MiBThroughBridge)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Relay8MiBDirect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Relay1000RoundTripsThroughBridge)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Relay1000RoundTripsDirect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Relay8MiBRatio)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1)->Repetitions(5)->DisplayAggregatesOnly();
BENCHMARK(BM_Relay8MiBEventRatio)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1)->Repetitions(5)->DisplayAggregatesOnly();
BENCHMARK(BM_Relay1000RoundTripsRatio)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1)->Repetitions(5)->DisplayAggregatesOnly();
BENCHMARK(BM_Relay8MiBBareRelayRatio)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1)->Repetitions(5)->DisplayAggregatesOnly();
BENCHMARK(BM_Relay1000RoundTripsBareRelayRatio)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1)->Repetitions(5)->DisplayAggregatesOnly();
BENCHMARK(BM_Relay1000RoundTripsClientAloneRatio)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1)->Repetitions(5)->DisplayAggregatesOnly();

} // namespace

BENCHMARK_MAIN();
