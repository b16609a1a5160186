// fake-muse: a scripted agent host for tests. See README.md beside this file.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program. The "spawn" step hands it to its child and main()
// copies it into the record.
extern char **environ;

using Json = nlohmann::ordered_json;

namespace {

// Both stay -1 unless main() has a record path. Whoever writes to them tests for that first, so a
// run without a record skips the logging and carries on.
int g_logFd = -1;
int g_recordFd = -1;
bool g_ignoreTerm = false;
// A turn streamed in the background writes beside the reader's answers.
std::recursive_mutex g_outLock;

// Loops because write() may take fewer bytes than it was given. EINTR is retried, since a SIGTERM
// that the scenario ignores still interrupts the call; on any other error the rest is dropped and
// the caller is not told.
void writeAll(int fd, const char *p, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        p += w;
        n -= size_t(w);
    }
}

void writeAll(int fd, const std::string &s)
{
    writeAll(fd, s.data(), s.size());
}

// The newline joins the line before the write and the lock covers both, so lines from a background
// turn and from the reader do not run into each other.
void logLine(const std::string &line)
{
    std::lock_guard lock(g_outLock);
    if (g_logFd >= 0)
        writeAll(g_logFd, line + "\n");
}

// A gate the test opens when it is ready: a slow start or a long run, held
// for exactly as long as the test needs and no longer.
void waitForGate(const std::string &path)
{
    // Logged before the first look at the file, so the log shows that the gate was reached even
    // when it is open already.
    logLine("waiting " + path);
    struct stat st;
    // There is no time limit, and any failure of stat() counts as closed. The file is not removed
    // here, so a gate once opened lets later waits on the same path through at once.
    while (::stat(path.c_str(), &st) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    logLine("gate-open");
}

// Runs as a signal handler, so it keeps to write() and _exit(), which are async-signal-safe.
// logLine() would take a mutex and allocate, and could deadlock if the signal came while the lock
// was held. 143 is 128 + 15, the status a shell reports for a process ended by SIGTERM.
void onTerm(int)
{
    // Spelled out as a static array so that nothing has to be built inside the handler; the "- 1"
    // below leaves out the terminating NUL.
    static const char text[] = "sigterm\n";
    if (g_logFd >= 0)
        [[maybe_unused]] auto r = ::write(g_logFd, text, sizeof text - 1);
    if (!g_ignoreTerm)
        ::_exit(143);
}

// The flag tells whether the file could be opened, not whether it held anything: an empty file
// gives true and an empty string.
std::string readFile(const std::string &path, bool *ok)
{
    std::ifstream in(path, std::ios::binary);
    *ok = bool(in);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool exists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// What expand() draws on while one message is handled. id stays null for a notification. vars is
// filled by builtInResult() ("n", "turnId", "error") and by runStep() ("i"). It is a plain value,
// so a background turn can carry its own copy and keep the values of the request that started it.
struct Context
{
    Json id;
    Json params = Json::object();
    std::map<std::string, Json> vars;
};

// "${id}", "${n}", "${turnId}" and "${params.key}" stand for values of the
// request being answered. A string that is exactly one placeholder takes the
// value's own JSON type; inside longer text it is spliced in as text.
Json lookup(const std::string &name, const Context &ctx, bool *found)
{
    *found = true;
    if (name == "id")
        return ctx.id;
    if (name.rfind("params.", 0) == 0) {
        // Everything after the dot is one key of the top level: "params.item.id" asks for a key
        // named "item.id" and does not descend into "item".
        const std::string key = name.substr(7);
        if (ctx.params.is_object() && ctx.params.contains(key))
            return ctx.params[key];
        // found stays true here, so a parameter the client left out becomes JSON null, or the text
        // "null" inside longer text, instead of leaving the placeholder in the output.
        return nullptr;
    }
    auto it = ctx.vars.find(name);
    if (it != ctx.vars.end())
        return it->second;
    *found = false;
    // An unknown name is reported as not found, and expand() then keeps the placeholder as
    // written.
    return nullptr;
}

// Builds a new value and walks arrays and objects recursively. Text that was put in for a
// placeholder is not scanned again, so a client's parameter that contains "${n}" stays as the
// client wrote it. Numbers, booleans and null pass through unchanged.
Json expand(const Json &value, const Context &ctx)
{
    if (value.is_string()) {
        const std::string &s = value.get_ref<const std::string &>();
        if (s.find("${") == std::string::npos)
            return value;
        // The last test asks that the first closing brace is also the final character, which tells
        // "${n}" from "${n}-${id}". With n = 7, "${n}" becomes the number 7 while "turn-${n}"
        // becomes the text "turn-7".
        if (s.size() > 3 && s.rfind("${", 0) == 0 && s.back() == '}' && s.find('}') == s.size() - 1) {
            bool found = false;
            // Drops two characters in front and one behind: "${id}" has five characters, so
            // substr(2, 2) gives "id". If the name is unknown, control falls through to the loop
            // below, which copies the text as it is.
            Json v = lookup(s.substr(2, s.size() - 3), ctx, &found);
            if (found)
                return v;
        }
        std::string out;
        size_t pos = 0;
        while (pos < s.size()) {
            const size_t start = s.find("${", pos);
            const size_t end = start == std::string::npos ? std::string::npos : s.find('}', start);
            // Either no placeholder is left or the last one lacks its closing brace; in both cases
            // the rest is copied literally, so "a${b" comes out unchanged.
            if (end == std::string::npos) {
                out += s.substr(pos);
                break;
            }
            out += s.substr(pos, start - pos);
            bool found = false;
            Json v = lookup(s.substr(start + 2, end - start - 2), ctx, &found);
            // A string goes in without quotes, any other value as its JSON text: the number 7 as
            // 7, an object in its compact form.
            if (!found)
                out += s.substr(start, end - start + 1);
            else
                out += v.is_string() ? v.get<std::string>() : v.dump();
            pos = end + 1;
        }
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto &e : value)
            out.push_back(expand(e, ctx));
        return out;
    }
    if (value.is_object()) {
        // Keys are copied without expansion. Json is ordered_json, so they also keep the order the
        // scenario gave them when the message is written.
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            out[it.key()] = expand(it.value(), ctx);
        return out;
    }
    return value;
}

// Lets a scenario send bytes that JSON text cannot hold, such as broken UTF-8. "0aff" gives the
// two bytes 0x0a and 0xff. An odd digit at the end is dropped, and std::stoi throws on a pair that
// does not begin with a hex digit.
std::string fromHex(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The serving host. serve() cuts standard input into lines, handle() sorts them into requests,
// notifications and replies, and answer() sends a reply and plays the scripted steps, on a
// detached thread if asked. That thread keeps a plain pointer to the object; serve() ends through
// finish(), which leaves the process without returning, so the object is not destroyed under it.
class Fake
{
public:
    Fake(Json scenario, std::vector<std::string> argv) : m_scenario(std::move(scenario)), m_argv(std::move(argv)) { }

    int serve();

private:
    // dump() without an indent escapes line breaks inside strings, so each message takes exactly
    // one line, which is how the two sides tell messages apart.
    void send(const Json &message) { out(message.dump() + "\n"); }
    // The test of m_stdoutClosed and the write share one lock. Otherwise a background step could
    // write to descriptor 1 just after another step closed it, when the number may already belong
    // to a different file.
    void out(const std::string &bytes)
    {
        std::lock_guard lock(g_outLock);
        if (!m_stdoutClosed)
            writeAll(STDOUT_FILENO, bytes);
    }
    void runSteps(const Json &steps, const Context &ctx);
    void runStep(const Json &step, const Context &ctx);
    void handle(const Json &message);
    void answer(const std::string &method, const Json &request);
    Json reactionFor(const std::string &method);
    bool builtInResult(const std::string &method, Context &ctx, Json *result, Json *after);
    [[noreturn]] void finish(int code);

    void noteSubagent(const Json &params);
    std::optional<std::string> foreignSubagent(const Context &ctx);

    Json m_scenario;
    std::vector<std::string> m_argv;
    // The session each subagent announced in an item event belongs to.
    std::map<std::string, std::string> m_subagentSessions;
    // Needed because a background turn may announce a subagent while the reading thread looks one
    // up for a request.
    std::mutex m_subagentLock;
    std::map<std::string, size_t> m_calls;
    // Filled by "session/start" and asked by "session/resume", so a session made in this process
    // can be resumed although "knownSessions" does not list it.
    std::set<std::string> m_startedSessions;
    // Outlives the request that set it, so the reaction to a later one, such as an interrupt, can
    // refer to the turn as "${lastTurnId}".
    std::string m_lastTurnId;
    // "idPrefixes": the next number of each kind of id, from one in every process.
    std::map<std::string, int> m_idCounts;
    std::string nextId(const std::string &kind, int n);
    // Serves two purposes: the number n of a request, and the default ids of requests the scenario
    // sends. A scripted request therefore makes the next n jump by one.
    int m_sequence = 0;
    bool m_stdoutClosed = false;
};

// The id of a new session, turn or item: "<kind>-<n>" with the request
// counter n, or with "idPrefixes" the scenario's prefix and a count of that
// kind alone, from one in every process, as a host that numbers its own work
// does after each restart.
std::string Fake::nextId(const std::string &kind, int n)
{
    // With the prefix "t" for "turn" the first two turns are "t1" and "t2", whatever n is. A kind
    // without an entry there still uses n, so its fourth request gives "item-4".
    if (m_scenario.contains("idPrefixes") && m_scenario["idPrefixes"].contains(kind))
        return m_scenario["idPrefixes"][kind].get<std::string>() + std::to_string(++m_idCounts[kind]);
    return kind + "-" + std::to_string(n);
}

// Gets the params of every scripted notification that has any, whatever its method, so each shape
// test below returns quietly on params that do not announce a subagent.
void Fake::noteSubagent(const Json &params)
{
    if (!params.is_object() || !params.contains("item") || !params["item"].is_object())
        return;
    const Json &item = params["item"];
    if (!item.contains("subagentId") || !item["subagentId"].is_string() || !params.contains("sessionId")
        || !params["sessionId"].is_string())
        return;
    std::lock_guard lock(m_subagentLock);
    // The latest announcement wins: a subagent announced again under another session belongs to
    // that one from then on.
    m_subagentSessions[item["subagentId"].get<std::string>()] = params["sessionId"].get<std::string>();
}

// With "strictSubagentSessions", a subagent this host announced is
// controlled only in its own session, as the real host keeps them apart.
std::optional<std::string> Fake::foreignSubagent(const Context &ctx)
{
    if (!m_scenario.value("strictSubagentSessions", false) || !ctx.params.is_object())
        return std::nullopt;
    const std::string subagent = ctx.params.value("subagentId", std::string());
    const std::string session = ctx.params.value("sessionId", std::string());
    std::lock_guard lock(m_subagentLock);
    const auto it = m_subagentSessions.find(subagent);
    // A subagent that no item event has announced passes, since there is no session to hold it to.
    // For an announced one a missing "sessionId" reads as empty text, differs from the stored
    // session and is refused.
    if (it == m_subagentSessions.end() || it->second == session)
        return std::nullopt;
    return "subagent " + subagent + " is not in session " + session;
}

// _exit() ends detached threads along with the process and runs no destructors or stdio flushing.
// Nothing of the protocol is lost by that, because out() writes straight to the descriptor.
void Fake::finish(int code)
{
    logLine("exit " + std::to_string(code));
    ::_exit(code);
}

// Accepts a single step object in place of a list. Null and other values do nothing, which
// answer() relies on when there is no follow-up.
void Fake::runSteps(const Json &steps, const Context &ctx)
{
    if (steps.is_object()) {
        runStep(steps, ctx);
        return;
    }
    if (!steps.is_array())
        return;
    for (const auto &step : steps)
        runStep(step, ctx);
}

// Plays one step, repeated if asked. The first key found in the chain below decides what it does,
// so a step with both "notify" and "sleep" sends and does not sleep. A step with none of the keys
// has no effect.
void Fake::runStep(const Json &stepIn, const Context &ctx)
{
    // A repeated step knows its repetition as "${i}", from 0.
    const int repeat = stepIn.contains("repeat") ? expand(stepIn["repeat"], ctx).get<int>() : 1;
    // The index "i" goes into a copy, because ctx belongs to the caller and serves the steps that
    // follow.
    Context each = ctx;
    Json step = expand(stepIn, each);
    // "every": seconds between two repetitions, as a model streams its reply.
    const double every = stepIn.value("every", 0.0);
    // A "repeat" of 0 or less skips the step altogether.
    for (int i = 0; i < repeat; ++i) {
        if (repeat > 1) {
            each.vars["i"] = i;
            // Starts again from stepIn, because step already has the previous index filled in:
            // "part ${i}" would otherwise read "part 0" in every repetition.
            step = expand(stepIn, each);
        }
        // The wait lies between repetitions, not before the first or after the last: 3 repetitions
        // with "every" at 0.5 take about 1 second.
        if (i > 0 && every > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(every));
        if (step.contains("notify")) {
            Json m = { { "jsonrpc", "2.0" }, { "method", step["notify"] } };
            if (step.contains("params")) {
                m["params"] = step["params"];
                // Noted before the message goes out, so a client that reacts at once finds the
                // subagent already known to foreignSubagent().
                noteSubagent(m["params"]);
            }
            send(m);
        } else if (step.contains("request")) {
            // After two answered requests and no scripted one, the default id is 1002. The default
            // is computed even if the step names its own id, so the counter moves in either case.
            Json m = { { "jsonrpc", "2.0" }, { "id", step.value("id", Json(1000 + m_sequence++)) }, { "method", step["request"] } };
            if (step.contains("params"))
                m["params"] = step["params"];
            send(m);
        } else if (step.contains("send")) {
            // Goes out as the scenario has it, with no "jsonrpc" member added, so a malformed
            // message can be sent too.
            send(step["send"]);
        } else if (step.contains("raw")) {
            // No newline is added. A scenario can thus send a line in pieces, with a pause between
            // them, or text that is not JSON.
            out(step["raw"].get<std::string>());
        } else if (step.contains("hex")) {
            out(fromHex(step["hex"].get<std::string>()));
        } else if (step.contains("fill")) {
            const std::string unit = step["fill"].get<std::string>();
            const long long count = step.value("count", 1LL);
            // Units are gathered into blocks of about 1 MiB, so a huge fill neither sits in memory
            // whole nor costs one write per unit. The output lock is held per block; a background
            // turn can still write between two of them.
            std::string block;
            for (long long k = 0; k < count; ++k) {
                block += unit;
                if (block.size() >= (1 << 20)) {
                    out(block);
                    block.clear();
                }
            }
            out(block);
        } else if (step.contains("sleep")) {
            std::this_thread::sleep_for(std::chrono::duration<double>(step["sleep"].get<double>()));
        } else if (step.contains("waitForFile")) {
            waitForGate(step["waitForFile"].get<std::string>());
        } else if (step.contains("stderr")) {
            writeAll(STDERR_FILENO, step["stderr"].get<std::string>());
        } else if (step.contains("exit")) {
            finish(step["exit"].get<int>());
        } else if (step.contains("closeStdout")) {
            // Held across the close and the flag so that out() sees both or neither. logLine()
            // below locks the same mutex again on this thread, which is why it has to be
            // recursive.
            std::lock_guard lock(g_outLock);
            ::close(STDOUT_FILENO);
            m_stdoutClosed = true;
            logLine("stdout-closed");
        } else if (step.contains("closeStdin")) {
            // Stops listening: the client's next writes fail with a broken pipe.
            ::close(STDIN_FILENO);
            logLine("stdin-closed");
        } else if (step.contains("spawn")) {
            // The pointers in cargs point into these strings, so args must stay alive and
            // unchanged until the spawn call is done. The first entry has to be a path, as
            // posix_spawn() does not search PATH.
            std::vector<std::string> args = step["spawn"].get<std::vector<std::string>>();
            std::vector<char *> cargs;
            for (auto &a : args)
                cargs.push_back(a.data());
            cargs.push_back(nullptr);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            // The tool child must not hold the host's pipes open.
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
            pid_t pid = 0;
            // posix_spawn() returns an error number instead of setting errno, so 0 is success. A
            // launch that fails leaves no "child" line in the log and the scenario goes on.
            const bool started = ::posix_spawn(&pid, cargs[0], &actions, nullptr, cargs.data(), environ) == 0;
            if (started)
                logLine("child " + std::to_string(pid));
            posix_spawn_file_actions_destroy(&actions);
            // A tool the agent runs to the end before it answers: what it
            // writes is on disk by the next step, however slow the machine.
            if (started && step.value("wait", false)) {
                int status = 0;
                // Retried on EINTR, because a SIGTERM that the scenario ignores still interrupts
                // the wait.
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            }
        }
    }
}

// An entry for "initialize" under "on" takes precedence over the top-level "initialize" object. A
// method without an entry gets an empty object, which makes answer() fall back on the built-in
// reply.
Json Fake::reactionFor(const std::string &method)
{
    const Json *r = nullptr;
    if (m_scenario.contains("on") && m_scenario["on"].contains(method))
        r = &m_scenario["on"][method];
    else if (method == "initialize" && m_scenario.contains("initialize"))
        r = &m_scenario["initialize"];
    // Counted for methods without a reaction too. The count starts from zero in each process, so a
    // restarted host begins its lists from the front.
    const size_t call = m_calls[method]++;
    if (!r)
        return Json::object();
    if (r->is_array()) {
        if (r->empty())
            return Json::object();
        // The last entry goes on answering once the list is used up: with two entries, the first
        // three calls get entries 0, 1 and 1.
        return (*r)[std::min(call, r->size() - 1)];
    }
    return *r;
}

// Returns false for a method it does not know. On true, either *result holds the reply or
// ctx.vars["error"] holds a refusal. *after is set by "turn/start" alone. Besides replying it
// moves the state on: the counter, the ids, the started sessions and the last turn.
bool Fake::builtInResult(const std::string &method, Context &ctx, Json *result, Json *after)
{
    const int n = ++m_sequence;
    ctx.vars["n"] = n;
    // Copied before "turn/start" replaces it below: during that request "${lastTurnId}" is the
    // previous turn and "${turnId}" the new one. Before the first turn the placeholder stays as
    // written.
    if (!m_lastTurnId.empty())
        ctx.vars["lastTurnId"] = m_lastTurnId;
    const std::string version = m_scenario.value("version", std::string("1.0.0"));
    // The fallback is for an absent key or for params that are not an object; a key the client
    // sent as null comes back as null.
    auto param = [&](const char *key, Json fallback) {
        return ctx.params.is_object() && ctx.params.contains(key) ? ctx.params[key] : fallback;
    };
    if (method == "initialize") {
        *result = { { "serverInfo", { { "name", "muse" }, { "version", version } } },
                    { "schema", { { "fingerprint", "fake-schema-1" } } },
                    { "sessionDurability", "memory" },
                    { "grantedCapabilities", Json::array({ "userInputDialogs" }) } };
    } else if (method == "model/list") {
        *result = m_scenario.value("models", Json{
            { "models", Json::array({
                            { { "modelId", "muse-large" }, { "displayLabel", "Muse Large" }, { "providerId", "meta" },
                              { "contextLimit", 200000 }, { "outputLimit", 32000 },
                              { "cost", { { "input", "3.00" }, { "output", "15.00" }, { "cached", "0.30" }, { "currency", "USD" } } },
                              { "isActive", true }, { "isDefault", true } },
                            { { "modelId", "muse-small" }, { "displayLabel", "Muse Small" }, { "providerId", "meta" },
                              { "contextLimit", 128000 }, { "isActive", true }, { "isDefault", false } },
                        }) },
            { "profileId", "default" }, { "providerId", "meta" }, { "source", "fake" } });
    } else if (method == "session/start") {
        Json session = { { "sessionId", nextId("session", n) }, { "status", "idle" } };
        m_startedSessions.insert(session["sessionId"].get<std::string>());
        if (ctx.params.contains("modelId"))
            session["modelId"] = ctx.params["modelId"];
        if (ctx.params.contains("workspaceRoot"))
            session["workspaceRoot"] = ctx.params["workspaceRoot"];
        if (ctx.params.contains("approvalMode"))
            session["approvalMode"] = { { "mode", ctx.params["approvalMode"] }, { "source", "request" } };
        *result = { { "session", session }, { "viewCursor", "cursor-0" } };
    } else if (method == "session/resume") {
        const Json asked = param("sessionId", "");
        Json session = { { "sessionId", asked }, { "status", "idle" } };
        // Without "knownSessions" any id can be resumed. With it, even as an empty object, the id
        // must be one of its keys or come from a "session/start" in this process.
        if (m_scenario.contains("knownSessions")) {
            const Json &known = m_scenario["knownSessions"];
            const std::string id = asked.is_string() ? asked.get<std::string>() : std::string();
            if (!known.contains(id) && !m_startedSessions.count(id)) {
                *result = Json();
                // Returning true with this variable set tells answer() that the method is known
                // but refused; returning false would have it reply "method not found".
                ctx.vars["error"] = Json{ { "code", -32004 }, { "message", "unknown session: " + id } };
                return true;
            }
            if (known.contains(id) && known[id].is_object() && known[id].contains("turnCount"))
                session["turnCount"] = known[id]["turnCount"];
        }
        *result = { { "session", session }, { "viewCursor", "cursor-r" } };
    } else if (method == "view/subscribe") {
        *result = { { "viewCursor", "cursor-" + std::to_string(n) } };
    } else if (method == "turn/start") {
        // Turn and item share the request number: when the third request starts a turn, they are
        // "turn-3" and "item-3" unless "idPrefixes" says otherwise.
        const std::string turnId = nextId("turn", n);
        const std::string itemId = nextId("item", n);
        ctx.vars["turnId"] = turnId;
        ctx.vars["itemId"] = itemId;
        m_lastTurnId = turnId;
        *result = { { "turnId", turnId }, { "status", "accepted" }, { "startedNewTurn", true },
                    { "disposition", "started" }, { "commandId", param("commandId", "") } };
        if (m_scenario.contains("turnEvents")) {
            *after = m_scenario["turnEvents"];
        } else {
            // The default turn has one message item. Its two deltas, "Hello" and " world", add up
            // to the text in the completed item, so a client that joins deltas and one that takes
            // the final text end up with the same string.
            const Json sid = param("sessionId", "");
            const Json item = { { "itemId", itemId }, { "kind", "agentMessage" }, { "turnId", turnId } };
            Json done = item;
            done["status"] = "completed";
            done["text"] = "Hello world";
            *after = Json::array({
                { { "notify", "turn/started" }, { "params", { { "sessionId", sid }, { "turnId", turnId } } } },
                { { "notify", "item/started" }, { "params", { { "sessionId", sid }, { "item", item } } } },
                { { "notify", "item/delta" }, { "params", { { "sessionId", sid }, { "itemId", item["itemId"] }, { "field", "text" }, { "delta", "Hello" } } } },
                { { "notify", "item/delta" }, { "params", { { "sessionId", sid }, { "itemId", item["itemId"] }, { "field", "text" }, { "delta", " world" } } } },
                { { "notify", "item/completed" }, { "params", { { "sessionId", sid }, { "item", done } } } },
                { { "notify", "turn/completed" }, { "params", { { "sessionId", sid }, { "turnId", turnId }, { "terminal", "completed" }, { "durationMs", 1200 } } } },
            });
        }
    } else if (method == "approval/listPending") {
        *result = { { "approvals", Json::array() }, { "userInputs", Json::array() } };
    } else if (method == "approval/decide") {
        *result = { { "approvalId", param("approvalId", "") }, { "commandId", param("commandId", "") },
                    { "status", "decided" }, { "terminal", true } };
    } else if (method == "userInput/answer" || method == "userInput/cancel" || method == "userInput/clarify") {
        *result = { { "userInputId", param("userInputId", "") }, { "commandId", param("commandId", "") }, { "status", "accepted" } };
    } else if (const auto refusal = method.rfind("subagent/", 0) == 0 ? foreignSubagent(ctx) : std::nullopt) {
        *result = Json();
        // This branch stands before the other subagent methods, so a subagent of a foreign session
        // is refused whichever of them is called, and also for a "subagent/" method with no
        // built-in reply.
        ctx.vars["error"] = Json{ { "code", -32602 }, { "message", *refusal } };
    } else if (method == "subagent/readResult") {
        *result = { { "result", { { "summary", "done" } } } };
    } else if (method == "subagent/sendMessage" || method == "subagent/stop" || method == "subagent/interrupt") {
        *result = { { "status", "ok" } };
    } else if (method == "session/setApprovalMode" || method == "session/setReasoningEffort" || method == "session/setModel"
               || method == "turn/interrupt" || method == "turn/cancel" || method == "turn/steer") {
        *result = Json::object();
    } else {
        return false;
    }
    return true;
}

// Plays one request in a fixed order: "before" steps, delay, reply, follow-up. The reply is the
// first that applies of silence, the scenario's error, its result, the built-in refusal and the
// built-in result.
void Fake::answer(const std::string &method, const Json &request)
{
    Context ctx;
    ctx.id = request["id"];
    ctx.params = request.contains("params") ? request["params"] : Json::object();
    const Json reaction = reactionFor(method);

    Json result, after;
    // Runs ahead of the "before" steps, and also when the scenario supplies the reply, because it
    // sets the variables such as "${n}" and "${turnId}" that both may use.
    const bool known = builtInResult(method, ctx, &result, &after);
    runSteps(reaction.value("before", Json::array()), ctx);
    // Sleeps on the thread that reads standard input, so requests sent in the meantime wait in the
    // pipe until this one is done.
    if (reaction.contains("delay"))
        std::this_thread::sleep_for(std::chrono::duration<double>(reaction["delay"].get<double>()));
    // Leaves out the reply alone; the follow-up below still runs.
    if (reaction.value("noReply", false)) {
        // silence: the client's time-out is what is under test
    } else if (reaction.contains("error")) {
        send({ { "jsonrpc", "2.0" }, { "id", ctx.id }, { "error", expand(reaction["error"], ctx) } });
    } else if (reaction.contains("result")) {
        // Comes before the built-in refusal, so a scenario can let an unknown session resume by
        // giving a result of its own.
        send({ { "jsonrpc", "2.0" }, { "id", ctx.id }, { "result", expand(reaction["result"], ctx) } });
    } else if (known && ctx.vars.contains("error")) {
        send({ { "jsonrpc", "2.0" }, { "id", ctx.id }, { "error", ctx.vars["error"] } });
    } else if (known) {
        send({ { "jsonrpc", "2.0" }, { "id", ctx.id }, { "result", result } });
    } else {
        // The code JSON-RPC sets aside for an unknown method. It is reached only when the scenario
        // has neither "error" nor "result" for that method.
        send({ { "jsonrpc", "2.0" }, { "id", ctx.id },
               { "error", { { "code", -32601 }, { "message", "method not found: " + method } } } });
    }
    // The built-in follow-up (a turn's events) belongs to the built-in answer:
    // a request the scenario refuses never started anything to follow up.
    Json followUp = reaction.contains("after") ? reaction["after"] : reaction.contains("error") ? Json() : after;
    // The thread gets copies of followUp and ctx, because answer() returns at once and its locals
    // are gone while the steps still run. Only `this` is shared.
    if (reaction.value("afterInBackground", false)) {
        // A host that streams a turn while it goes on reading and answering.
        std::thread([this, followUp, ctx] { runSteps(followUp, ctx); }).detach();
        return;
    }
    runSteps(followUp, ctx);
}

void Fake::handle(const Json &message)
{
    if (!message.is_object())
        return;
    // No method means the client is replying to a request the scenario sent. Nothing waits for
    // such a reply; it is only logged, for example as "answer 1002".
    if (!message.contains("method")) {
        logLine("answer " + (message.contains("id") ? message["id"].dump() : std::string("?")));
        return;
    }
    // A method that is not a string becomes an empty name. With an id such a message still gets a
    // reply, normally "method not found".
    const std::string method = message["method"].is_string() ? message["method"].get<std::string>() : std::string();
    logLine("recv " + method);
    // In JSON-RPC the id is what separates a request from a notification, and a notification must
    // not be answered.
    if (message.contains("id")) {
        answer(method, message);
    } else if (method == "initialized" && m_scenario.contains("afterInitialized")) {
        // Wins over an "onNotify" entry for "initialized". The context is empty, so "${id}" and
        // "${params.x}" expand to null in these steps.
        runSteps(m_scenario["afterInitialized"], Context{});
    } else if (m_scenario.contains("onNotify") && m_scenario["onNotify"].contains(method)) {
        Context ctx;
        ctx.params = message.value("params", Json::object());
        runSteps(m_scenario["onNotify"][method], ctx);
    }
}

int Fake::serve()
{
    // These steps run before the first read, so a scenario can write early output, wait or exit
    // before it has taken any input.
    runSteps(m_scenario.value("start", Json::array()), Context{});
    // Keeps the unfinished end of one read until the next, as a read can stop in the middle of a
    // line.
    std::string pending;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Recorded as the raw bytes and before parsing, so the record also holds garbage and a
        // last line that has no newline.
        if (g_recordFd >= 0)
            writeAll(g_recordFd, buffer, size_t(n));
        pending.append(buffer, size_t(n));
        size_t start = 0;
        // If pending is "ab\ncd", "ab" is handled, start becomes 3, and the erase below leaves
        // "cd" for the next read. Erasing once per read avoids moving the buffer for every line.
        for (size_t lf; (lf = pending.find('\n', start)) != std::string::npos; start = lf + 1) {
            std::string line = pending.substr(start, lf - start);
            if (line.empty())
                continue;
            // The false turns exceptions off: broken JSON comes back as a discarded value, is
            // logged, and the host goes on reading.
            Json message = Json::parse(line, nullptr, false);
            if (message.is_discarded())
                logLine("garbage");
            else
                handle(message);
        }
        pending.erase(0, start);
    }
    logLine("eof");
    const std::string onEOF = m_scenario.value("onStdinEOF", std::string("exit"));
    // pause() returns after each signal that was handled, so the loop is what keeps the process
    // alive through a SIGTERM under "ignoreSIGTERM".
    if (onEOF == "ignore") {
        for (;;)
            ::pause();
    }
    if (m_scenario.contains("afterStdinEOF"))
        runSteps(m_scenario["afterStdinEOF"], Context{});
    // Does not wait for a turn that is still streaming in the background; its remaining steps are
    // lost.
    finish(m_scenario.value("exitCode", 0));
}

} // namespace

// Where the CLI keeps its credentials: $XDG_CONFIG_HOME/muse/auth.json, else
// ~/.config/muse/auth.json.
std::string authFilePath()
{
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    const char *home = std::getenv("HOME");
    // An empty XDG_CONFIG_HOME counts as unset. With HOME=/tmp/h the directory is
    // /tmp/h/.config/muse. The two calls below create its parent and then the directory itself,
    // but nothing higher up, and an existing directory is left as it is.
    const std::string dir = (xdg && *xdg) ? std::string(xdg) + "/muse" : std::string(home ? home : "/") + "/.config/muse";
    ::mkdir((dir.substr(0, dir.rfind('/'))).c_str(), 0700);
    ::mkdir(dir.c_str(), 0700);
    return dir + "/auth.json";
}

// Touches only the "meta" entry: null removes it, anything else replaces it, and other providers
// and top-level keys survive the rewrite.
void writeAuth(const Json &meta)
{
    const std::string path = authFilePath();
    Json doc = Json::object();
    {
        std::ifstream in(path);
        if (in) {
            std::stringstream text;
            text << in.rdbuf();
            doc = Json::parse(text.str(), nullptr, false);
            // A file with broken JSON or with another type at the top starts over as an empty
            // object, as a missing file does.
            if (!doc.is_object())
                doc = Json::object();
        }
    }
    if (!doc.contains("providers") || !doc["providers"].is_object())
        doc["providers"] = Json::object();
    if (meta.is_null())
        doc["providers"].erase("meta");
    else
        doc["providers"]["meta"] = meta;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the rename. A client watching the path sees the old file or the new one, not half of one.
    std::ofstream(path + ".tmp") << doc.dump(2) << "\n";
    ::rename((path + ".tmp").c_str(), path.c_str());
}

// One-shot subcommands other than --version: login, logout, auth set,
// schema generate-json-schema and init. Each prints its default lines (or the
// scenario's "<name>Output"), may wait ("<name>Sleep"), and exits with
// "<name>ExitCode" (0); "<name>Stderr" goes to standard error first.
int runOneShot(const std::string &name, const std::vector<std::string> &rest, const Json &scenario)
{
    std::vector<std::string> lines;
    int exitCode = scenario.value(name + "ExitCode", 0);
    // Flushes after each line because standard output into a pipe is buffered in blocks: the
    // sign-in address must reach the reader while the command is still waiting.
    auto say = [](const std::string &line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    if (scenario.value(name + "ReadsStdin", false)) {
        // A CLI that asks a question and waits for the answer.
        say("Proceed? [y/N]");
        std::string answer;
        char c;
        // Reads byte by byte so that nothing behind the newline is taken; for "auth" the next line
        // holds the key.
        while (::read(0, &c, 1) == 1 && c != '\n')
            answer += c;
        // Only a plain "y" goes on. End of input counts as no answer, and the status is 2 whatever
        // the scenario sets as exit code.
        if (answer != "y") {
            std::fprintf(stderr, "aborted: no answer\n");
            return 2;
        }
    }
    if (scenario.contains(name + "Stderr"))
        std::fprintf(stderr, "%s\n", scenario[name + "Stderr"].get<std::string>().c_str());
    if (scenario.contains(name + "WaitForFile"))
        waitForGate(scenario[name + "WaitForFile"].get<std::string>());
    const double pause = scenario.value(name + "Sleep", 0.0);
    if (name == "login") {
        const std::string page = scenario.value("loginURL", std::string("https://login.muse-code.invalid/device?user_code=ABCD-EFGH"));
        say("To sign in, open " + page);
        say("and enter the code: ABCD-EFGH");
        // Falls between the printed address and the stored credentials, so a login that is ended
        // while it waits has not changed the credentials file.
        if (pause > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(pause));
        if (exitCode == 0) {
            writeAuth({ { "mechanism", "device_code" }, { "user_email", scenario.value("loginEmail", std::string("fake@example.org")) } });
            lines.push_back("Logged in as " + scenario.value("loginEmail", std::string("fake@example.org")));
        }
    } else if (name == "logout") {
        if (pause > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(pause));
        if (exitCode == 0) {
            writeAuth(nullptr);
            lines.push_back("Logged out of meta");
        }
    } else if (name == "auth") {
        std::string key;
        char c;
        while (::read(0, &c, 1) == 1 && c != '\n')
            key += c;
        // The newline that ended the key was not kept, so it is put back for the record. An empty
        // key is recorded too, as a blank line, before it is refused.
        if (g_recordFd >= 0)
            writeAll(g_recordFd, key + "\n");
        if (key.empty()) {
            std::fprintf(stderr, "no key on standard input\n");
            return 2;
        }
        if (scenario.value("authEchoesKey", false)) {
            // "authRejection" continues the echoing line with the CLI's reason.
            const std::string reason = scenario.value("authRejection", std::string());
            std::fprintf(stderr, "rejected key %s%s\n", key.c_str(), reason.empty() ? "" : (": " + reason).c_str());
        }
        if (exitCode == 0) {
            writeAuth({ { "mechanism", "api_key" } });
            lines.push_back("Stored API key for meta");
        }
    } else if (name == "schema") {
        const Json schema = scenario.contains("schema") ? scenario["schema"]
                                                        : Json { { "$id", "muse-protocol" }, { "fingerprint", "fake-schema-1" } };
        lines.push_back(schema.dump());
        // With "--out DIR" the export writes DIR/manifest.json: the scenario's
        // "schemaManifest" text as it stands, else the schema object.
        const auto out = std::find(rest.begin(), rest.end(), "--out");
        // A trailing "--out" has no directory after it and is ignored, which keeps out + 1 inside
        // the vector. The directory has to exist, as ofstream does not create it.
        if (exitCode == 0 && out != rest.end() && out + 1 != rest.end()) {
            std::ofstream manifest(*(out + 1) + "/manifest.json");
            manifest << (scenario.contains("schemaManifest") ? scenario["schemaManifest"].get<std::string>()
                                                             : schema.dump());
        }
    } else if (name == "init") {
        const bool dryRun = std::find(rest.begin(), rest.end(), "--dry-run") != rest.end();
        if (pause > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(pause));
        // A dry run prints its plan for any exit code and writes no file.
        if (dryRun) {
            lines = { "Would create MUSE.md", "Would create .muse/settings.json" };
        } else if (exitCode == 0) {
            // The path is relative, so the file lands in the directory the command was started in.
            std::ofstream("MUSE.md") << "# Project notes for muse\n";
            lines = { "Created MUSE.md", "Project initialised" };
        }
    }
    // Replaces what is printed from lines, not what was done: credentials and files have been
    // written by now, and the address and code of a login are out already.
    if (scenario.contains(name + "Output")) {
        lines.clear();
        for (const auto &line : scenario[name + "Output"])
            lines.push_back(line.get<std::string>());
    }
    for (const std::string &line : lines)
        say(line);
    return exitCode;
}

// "mcp login <id> --headless [--oauth-client-id X]" and "mcp logout <id>":
// prints the scenario's lines, and for a login its prompt, then reads one
// redirect line from standard input.
int mcpAuthCommand(const Json &scenario, const std::vector<std::string> &rest)
{
    // rest[1] and rest[2] are read without a test of the size; main() calls this only with at
    // least three arguments.
    const std::string verb = rest[1];
    const Json step = scenario.value(verb == "login" ? "mcpLogin" : "mcpLogout", Json::object());
    logLine("mcp " + verb + " " + rest[2]);
    const auto print = [](const Json &lines) {
        for (const Json &line : lines) {
            std::printf("%s\n", line.get<std::string>().c_str());
            std::fflush(stdout);
        }
    };
    print(step.value("lines", Json::array()));
    if (verb == "login" && step.value("prompt", true)) {
        // Lets a test act between the address and the question.
        if (step.contains("promptAfterFile"))
            while (::access(step["promptAfterFile"].get<std::string>().c_str(), F_OK) != 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::printf("%s\n", step.value("promptLine", std::string("Paste the final localhost redirect URL here:")).c_str());
        std::fflush(stdout);
        std::string redirect;
        char c = 0;
        // Each byte goes to the record as it arrives, the newline included, so a redirect that was
        // cut off can still be seen there. End of input finishes the line just as a newline does.
        while (::read(STDIN_FILENO, &c, 1) == 1) {
            if (g_recordFd >= 0)
                writeAll(g_recordFd, &c, 1);
            if (c == '\n')
                break;
            redirect.push_back(c);
        }
        logLine("redirect " + redirect);
        print(step.value("afterRedirect", Json::array()));
    }
    if (step.contains("sleep"))
        std::this_thread::sleep_for(std::chrono::duration<double>(step["sleep"].get<double>()));
    const int code = step.value("exitCode", 0);
    logLine("exit " + std::to_string(code));
    return code;
}

// The value after a flag of the command line, or empty.
std::string flagValue(const std::vector<std::string> &rest, const std::string &flag)
{
    // The first occurrence wins, and the next argument is taken whatever it is: "--out --redacted"
    // gives "--redacted". A flag in last place has no value and gives an empty string.
    for (size_t i = 0; i + 1 < rest.size(); ++i)
        if (rest[i] == flag)
            return rest[i + 1];
    return {};
}

// Prints each entry of a scenario list: a string as it stands, any other
// JSON value as one line of JSON; "${out}" in a string becomes `out`.
void printEntries(const Json &entries, const std::string &out = {})
{
    for (const Json &entry : entries) {
        std::string text = entry.is_string() ? entry.get<std::string>() : entry.dump();
        // Replaces every occurrence, one per round; 6 is the length of the placeholder. With an
        // empty `out` it stays in the text.
        for (size_t at = text.find("${out}"); !out.empty() && at != std::string::npos; at = text.find("${out}"))
            text.replace(at, 6, out);
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    }
}

// Both keys may be present: the sleep comes first, then the wait for the gate.
void pauseFor(const Json &step)
{
    if (step.contains("sleep"))
        std::this_thread::sleep_for(std::chrono::duration<double>(step["sleep"].get<double>()));
    if (step.contains("waitForFile"))
        waitForGate(step["waitForFile"].get<std::string>());
}

// "exec --json --workspace W --prompt-file F [...]": the headless run.
int execCommand(const Json &scenario, const std::vector<std::string> &rest)
{
    const Json step = scenario.value("exec", Json::object());
    const std::string promptFile = flagValue(rest, "--prompt-file");
    struct stat st = {};
    const bool present = !promptFile.empty() && ::stat(promptFile.c_str(), &st) == 0;
    char mode[8] = {};
    // Writes the permission bits in octal, so a test can check from the log how private the file
    // was: mode 0600 is logged as "present 600", a missing file as "missing 000".
    std::snprintf(mode, sizeof mode, "%03o", present ? unsigned(st.st_mode & 0777) : 0u);
    logLine("exec prompt-file " + std::string(present ? "present " : "missing ") + mode);
    bool ok = false;
    // Read before any output or pause, so a caller that deletes the file later in the run does not
    // change what "promptCopy" and "echoPrompt" give.
    const std::string prompt = present ? readFile(promptFile, &ok) : std::string();
    if (step.contains("promptCopy"))
        std::ofstream(step["promptCopy"].get<std::string>()) << prompt;
    if (step.contains("spawn")) {
        std::vector<std::string> argvText = step["spawn"].get<std::vector<std::string>>();
        // Unlike the "spawn" step of the serving host, the child inherits this process's standard
        // streams and is not waited for. It can hold the caller's pipes open after the run itself
        // has ended.
        const pid_t child = ::fork();
        if (child == 0) {
            std::vector<char *> cargv;
            for (std::string &a : argvText)
                cargv.push_back(a.data());
            cargv.push_back(nullptr);
            ::execv(cargv[0], cargv.data());
            ::_exit(127);
        }
        logLine("child " + std::to_string(child));
    }
    if (step.value("echoPrompt", false))
        printEntries(Json::array({ Json{ { "payload_type", "run.terminal.completed" }, { "payload", { { "text", prompt } } } } }));
    printEntries(step.value("lines", Json::array()));
    for (const Json &line : step.value("stderr", Json::array())) {
        std::fprintf(stderr, "%s\n", line.get<std::string>().c_str());
        std::fflush(stderr);
    }
    // Blocks until the caller closes its end of the input. The bytes are thrown away and do not
    // reach the record.
    if (step.value("readsStdin", false)) {
        char c;
        while (::read(STDIN_FILENO, &c, 1) == 1) {
        }
        logLine("stdin-eof");
    }
    // Putting /dev/null in place of both descriptors lets the caller's pipes end, unless a spawned
    // child still holds them, and leaves the descriptors valid for this process.
    if (step.value("closeOutput", false)) {
        // Output ends while the process lives on.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        logLine("output-closed");
    }
    pauseFor(step);
    const int code = step.value("exitCode", 0);
    logLine("exit " + std::to_string(code));
    return code;
}

// "session-message list --json" and "session-message send --target <id>":
// play the scenario's "sessionMessage" object. A send reads its message from
// standard input up to the end (kept in FILE.stdin as for every run).
int sessionMessageCommand(const Json &scenario, const std::vector<std::string> &rest)
{
    const Json all = scenario.value("sessionMessage", Json::object());
    const std::string sub = rest.size() > 1 ? rest[1] : std::string();
    const Json step = all.value(sub, Json::object());
    std::string target;
    // Has no break, so the last "--target" counts, where flagValue() would take the first.
    for (size_t i = 2; i + 1 < rest.size(); ++i)
        if (rest[i] == "--target")
            target = rest[i + 1];
    logLine("session-message " + sub + (target.empty() ? std::string() : " " + target));
    if (sub == "send" || step.value("readsStdin", false)) {
        // Reads everything: a caller that never closes the input keeps it here.
        std::string body;
        char c = 0;
        while (::read(STDIN_FILENO, &c, 1) == 1) {
            if (g_recordFd >= 0)
                writeAll(g_recordFd, &c, 1);
            body.push_back(c);
        }
        logLine("stdin-closed");
        // Adds one line per call with the subcommand, the target and the size of the message in
        // bytes, separated by tabs.
        if (all.contains("log"))
            std::ofstream(all["log"].get<std::string>(), std::ios::app) << sub << "\t" << target << "\t" << body.size() << "\n";
    }
    pauseFor(step);
    if (step.contains("repeat")) {
        // A long listing: the line printed this many times.
        const Json repeat = step["repeat"];
        // Not flushed line by line, as a long listing would then cost one write per line; the
        // flush further down covers it all.
        for (int i = 0; i < repeat.value("count", 0); ++i)
            std::printf("%s\n", repeat.value("line", std::string("x")).c_str());
    }
    for (const Json &line : step.value("lines", Json::array()))
        std::printf("%s\n", line.get<std::string>().c_str());
    // The empty listing is the default for "list" alone. An empty "lines" array counts as present,
    // so it makes the command print nothing.
    if (!step.contains("lines") && !step.contains("repeat") && sub == "list")
        std::printf("%s\n", Json{ { "messages", Json::array() } }.dump().c_str());
    std::fflush(stdout);
    const int code = step.value("exitCode", 0);
    logLine("exit " + std::to_string(code));
    return code;
}

// "export --session ID --out FILE [--redacted]".
int exportCommand(const Json &scenario, const std::vector<std::string> &rest)
{
    const Json step = scenario.value("export", Json::object());
    const std::string id = flagValue(rest, "--session");
    const std::string out = flagValue(rest, "--out");
    const bool redacted = std::find(rest.begin(), rest.end(), "--redacted") != rest.end();
    logLine("export " + id + (redacted ? " redacted" : ""));
    // Stands before the file is written, so an export that is still waiting has left nothing at
    // the target path.
    pauseFor(step);
    const int code = step.value("exitCode", 0);
    // A failing exit code leaves no file behind, while the lines below are printed all the same.
    // For the id "s1" the default content is {"session":"s1"}.
    if (code == 0 && !out.empty())
        std::ofstream(out) << step.value("content", std::string("{\"session\":\"") + id + "\"}\n");
    printEntries(step.value("lines", Json::array({ "Exported session " + id + " to ${out}" })), out);
    return code;
}

// "trace inspect --session-log FILE --render-mode M --format text".
int traceCommand(const Json &scenario, const std::vector<std::string> &rest)
{
    const Json step = scenario.value("trace", Json::object());
    logLine("trace " + flagValue(rest, "--render-mode") + " " + flagValue(rest, "--session-log"));
    printEntries(step.value("lines", Json::array({ "Trace of " + flagValue(rest, "--session-log") + " ("
                                                   + flagValue(rest, "--render-mode") + ")" })));
    // Prints nothing extra unless "fillCount" is set as well, since the count defaults to 0.
    if (step.contains("fillLine")) {
        const std::string line = step["fillLine"].get<std::string>();
        for (int i = 0; i < step.value("fillCount", 0); ++i)
            std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
    // Comes after the output, so the caller has the whole trace while the process is still alive.
    pauseFor(step);
    return step.value("exitCode", 0);
}

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv, argv + argc);
    std::string scenarioPath, recordPath;
    bool beside = false;
    std::vector<std::string> rest;
    // Takes the two options of the fake itself out of the arguments wherever they stand; the rest
    // is what the command sees. One of them in last place has no value and stays in rest.
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--scenario" && i + 1 < args.size())
            scenarioPath = args[++i];
        else if (args[i] == "--record" && i + 1 < args.size())
            recordPath = args[++i];
        else
            rest.push_back(args[i]);
    }
    if (scenarioPath.empty()) {
        if (const char *env = std::getenv("FAKE_MUSE_SCENARIO"))
            scenarioPath = env;
    }
    // The last source tried, after the option and the environment variable. Without a slash,
    // args[0] does not say where the executable lies. Started as /tmp/muse, it looks for
    // /tmp/muse.scenario.
    if (scenarioPath.empty() && args[0].find('/') != std::string::npos && exists(args[0] + ".scenario")) {
        scenarioPath = args[0] + ".scenario";
        beside = true;
    }
    Json scenario = Json::object();
    if (!scenarioPath.empty()) {
        bool ok = false;
        const std::string text = readFile(scenarioPath, &ok);
        scenario = ok ? Json::parse(text, nullptr, false) : Json::object();
        // Broken JSON was parsed into a discarded value, which is not an object, so it ends here
        // along with a scenario whose top level is a list. Later code can then call value() and
        // contains() on an object.
        if (!scenario.is_object()) {
            std::fprintf(stderr, "fake-muse: unreadable scenario %s\n", scenarioPath.c_str());
            return 64;
        }
    }
    if (recordPath.empty() && scenario.contains("record"))
        recordPath = scenario["record"].get<std::string>();
    // The record beside the executable belongs to the serving host: a
    // version run of the same executable must not write over it.
    const bool oneShot = !rest.empty() && (rest[0] == "--version" || rest[0] == "version");
    if (recordPath.empty() && beside && !oneShot)
        recordPath = args[0] + ".record";

    if (!recordPath.empty()) {
        Json env = Json::object();
        for (char **e = environ; *e; ++e) {
            const std::string kv = *e;
            // Splits at the first "=", so "A=b=c" is kept as A with the value "b=c".
            const size_t eq = kv.find('=');
            env[kv.substr(0, eq)] = eq == std::string::npos ? "" : kv.substr(eq + 1);
        }
        char cwd[4096] = {};
        const char *cwdOk = ::getcwd(cwd, sizeof cwd);
        // Records args, not rest, so the options taken out above are included.
        const Json record = { { "argv", args }, { "cwd", cwdOk ? cwd : "" }, { "env", env },
                              { "pid", ::getpid() }, { "pgid", ::getpgrp() } };
        // Hosts launched together (a version probe beside a serving host)
        // each write a file of their own, so the one renamed last is whole.
        const std::string tmp = recordPath + ".tmp." + std::to_string(::getpid());
        // The temporary stream is closed when this statement ends, so the rename that follows
        // moves a complete file.
        std::ofstream(tmp) << record.dump(2) << "\n";
        ::rename(tmp.c_str(), recordPath.c_str());
        // A kept record spans every host launched with the scenario (tests
        // count requests across restarts).
        const int truncate = scenario.value("keepRecord", false) ? 0 : O_TRUNC;
        // O_APPEND puts each write at the end of the file, which a kept record needs when several
        // hosts write to it. O_CLOEXEC keeps both files out of the processes a scenario spawns.
        g_recordFd = ::open((recordPath + ".stdin").c_str(), O_WRONLY | O_CREAT | truncate | O_APPEND | O_CLOEXEC, 0600);
        g_logFd = ::open((recordPath + ".log").c_str(), O_WRONLY | O_CREAT | truncate | O_APPEND | O_CLOEXEC, 0600);
    }

    // Set before the handler is installed, so the first signal already finds the scenario's
    // choice.
    g_ignoreTerm = scenario.value("ignoreSIGTERM", false);
    // The flags stay zero, so SA_RESTART is not set and a handled SIGTERM interrupts blocking
    // calls. The reading loop in serve(), writeAll() and the waiting "spawn" step retry for that
    // reason.
    struct sigaction sa = {};
    sa.sa_handler = onTerm;
    sigaction(SIGTERM, &sa, nullptr);
    // Written once the handler is in place: a test that waits for this line can send SIGTERM and
    // find it logged.
    logLine("start " + std::to_string(::getpid()));

    const std::string command = rest.empty() ? std::string() : rest[0];
    if (command == "--version" || command == "version") {
        if (scenario.contains("versionLog"))
            std::ofstream(scenario["versionLog"].get<std::string>(), std::ios::app) << "version\n";
        if (scenario.contains("versionSleep"))
            std::this_thread::sleep_for(std::chrono::duration<double>(scenario["versionSleep"].get<double>()));
        // Built from the same "version" key that the reply to "initialize" uses, so the two agree
        // unless "versionOutput" replaces this line.
        std::printf("%s\n", scenario.value("versionOutput", "muse " + scenario.value("version", std::string("1.0.0"))).c_str());
        return scenario.value("versionExitCode", 0);
    }
    if (command == "login" || command == "logout" || command == "init")
        return runOneShot(command, rest, scenario);
    if (command == "auth" && rest.size() > 1 && rest[1] == "set")
        return runOneShot("auth", rest, scenario);
    if (command == "schema" && rest.size() > 1 && rest[1] == "generate-json-schema")
        return runOneShot("schema", rest, scenario);
    if (command == "skills") {
        // `muse skills list|enable|disable|install …`: each answers from the
        // scenario's "skills" object, keyed by the subcommand.
        const Json skills = scenario.value("skills", Json::object());
        if (skills.contains("log")) {
            std::ofstream log(skills["log"].get<std::string>(), std::ios::app);
            // Writes one line per call with the arguments separated by tabs, starting with
            // "skills" itself.
            for (size_t i = 0; i < rest.size(); ++i)
                log << (i ? "\t" : "") << rest[i];
            log << "\n";
        }
        const std::string sub = rest.size() > 1 ? rest[1] : std::string();
        const Json step = skills.value(sub, Json::object());
        if (step.contains("sleep"))
            std::this_thread::sleep_for(std::chrono::duration<double>(step["sleep"].get<double>()));
        if (step.contains("waitForFile"))
            waitForGate(step["waitForFile"].get<std::string>());
        if (step.contains("stderr"))
            std::fputs(step["stderr"].get<std::string>().c_str(), stderr);
        // `install <folder>` with "copyTo": the host's own copy of the skill
        // becomes the folder's files, as a real install leaves it.
        if (sub == "install" && step.contains("copyTo") && rest.size() > 2) {
            namespace fs = std::filesystem;
            const fs::path to = step["copyTo"].get<std::string>();
            std::error_code ignored;
            // Clears the target first, so files of an earlier install that the new folder lacks do
            // not stay behind. The error_code overloads do not throw on a file system error, so a
            // target that does not exist yet is no problem.
            fs::remove_all(to, ignored);
            fs::create_directories(to.parent_path(), ignored);
            fs::copy(rest[2], to, fs::copy_options::recursive, ignored);
        }
        // Printed as it stands, without a newline added, and for "list" it replaces the JSON
        // listing.
        if (step.contains("stdout"))
            std::fputs(step["stdout"].get<std::string>().c_str(), stdout);
        else if (sub == "list")
            std::printf("%s\n", skills.value("listing", Json{ { "skills", Json::array() } }).dump().c_str());
        return step.value("exitCode", 0);
    }
    if (command == "serve") {
        Fake fake(scenario, args);
        return fake.serve();
    }
    if (command == "mcp" && rest.size() >= 3 && (rest[1] == "login" || rest[1] == "logout"))
        return mcpAuthCommand(scenario, rest);
    if (command == "exec")
        return execCommand(scenario, rest);
    if (command == "export")
        return exportCommand(scenario, rest);
    if (command == "trace" && rest.size() > 1 && rest[1] == "inspect")
        return traceCommand(scenario, rest);
    if (command == "resume" && rest.size() > 1) {
        logLine("resume " + rest[1]);
        std::printf("Resuming %s\n", rest[1].c_str());
        return scenario.value("resumeExitCode", 0);
    }
    if (command == "session-message")
        return sessionMessageCommand(scenario, rest);
    // Also reached by known commands with incomplete arguments, such as "auth" without "set" or
    // "trace" without "inspect". The status is the same as for a malformed scenario.
    std::fprintf(stderr, "fake-muse: unknown command %s\n", command.c_str());
    return 64;
}
