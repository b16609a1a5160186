// What a person feels of the window application as main composes it, each
// figure beside a bare Qt Quick window started the same way in the same run:
//
// - start to first frame, on an empty data folder and on one with 10
//   projects and 1,000 chats (the time should not grow with the history),
//   and of the bare window started from this executable, which links what
//   Corvel links: what the libraries cost before any of Corvel's own work;
// - start to first frame of a replica of what the window shows on each of
//   those folders once its launch is over, made of plain Qt Quick items:
//   the floor Qt Quick sets under the window's own start-up;
// - resident memory once a 3 MB chat of that folder is open, and on the
//   empty folder (what the window costs before any data), with the share
//   of it that is the executable's own code and data;
// - processor time while that chat sits idle, for the whole process and for
//   its main thread, and the shared libraries the process has mapped;
// - processor time with the text cursor in the composer (the state after
//   every send) for ten seconds, beside a bare window with a focused field;
// - what one change the projects sidebar follows costs the window, with one
//   project of 1,000 chats expanded and shown: from the change (switching
//   the active chat, a live turn starting) to the first frame drawn after
//   it, in wall time and in processor time of the main thread;
// - the same for another chat opened from the sidebar, to the first frame
//   that shows it: of chat text, and of an agent's replies in markdown.
//
// Each round starts this executable again as the application, on a data
// folder of its own under the private temporary base; the bare window is
// bench_bare_quick_window beside it, linked to Qt Quick alone. The child
// says on its standard output when its first frame is drawn and when its
// launch has settled. CORVEL_BENCH_WINDOW_EXE names another build's
// benchmark to start instead, to compare two builds. The window runs on the
// platform the benchmark was given (QT_QPA_PLATFORM, else offscreen).

#include "BenchSupport.h"
#include "window/WindowChild.h"

#include "app/CorvelApp.h"
#include "app/CorvelApplication.h"
#include "app/WindowShellServices.h"
#include "core/conversation/ConversationEncoder.h"
#include "core/prefs/PreferenceStore.h"
#include "core/store/ProjectStore.h"
#include "core/util/Clock.h"
#include "core/util/Files.h"
#include "core/util/OwnThread.h"
#include "core/util/PrivateTemp.h"
#include "model/CorvelModel.h"
#include "ui/task/RidirAravSidebarModel.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QMetaEnum>
#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QGuiApplication>
#include <QtQml/QQmlApplicationEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <future>
#include <limits>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace corvel;
using namespace corvel::bench;

namespace {

// Tells a re-run of this executable to be the window, and which one.
constexpr char kChildVariable[] = "CORVEL_BENCH_WINDOW";
// Where the window writes the replica of what it shows, and the replica child reads it.
constexpr char kReplicaVariable[] = "CORVEL_BENCH_REPLICA";

// --- The replica -------------------------------------------------------------
//
// What the window shows once its launch is over, as a window of plain Qt
// Quick items: every rectangle, text, field and image on screen, at its
// place in the scene, with its colour, font and text, and no component,
// binding, layout, model or hidden item. Started as the bare window is, it
// measures what Qt Quick alone takes to draw the same frame: the floor
// under the window's own start-up.

QByteArray qmlString(const QString &text)
{
    QByteArray quoted = "\"";
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"': quoted += "\\\""; break;
        case '\\': quoted += "\\\\"; break;
        case '\n': quoted += "\\n"; break;
        case '\r': quoted += "\\r"; break;
        case '\t': quoted += "\\t"; break;
        default:
            if (c.unicode() < 0x20 || c.unicode() >= 0x7f)
                quoted += QByteArrayLiteral("\\u") + QByteArray::number(c.unicode(), 16).rightJustified(4, '0');
            else
                quoted += char(c.unicode());
        }
    }
    return quoted + '"';
}

QByteArray qmlColor(const QVariant &value)
{
    return qmlString(value.value<QColor>().name(QColor::HexArgb));
}

// Exact: a text a fraction of a point narrower than its own is elided.
QByteArray qmlNumber(qreal value)
{
    return QByteArray::number(value, 'g', 12);
}

QByteArray qmlFont(const QFont &font)
{
    QByteArray out = "; font.family: " + qmlString(font.family());
    if (font.pixelSize() > 0)
        out += "; font.pixelSize: " + QByteArray::number(font.pixelSize());
    else
        out += "; font.pointSize: " + qmlNumber(font.pointSizeF());
    out += "; font.weight: " + QByteArray::number(font.weight());
    if (font.italic())
        out += "; font.italic: true";
    if (font.letterSpacing() != 0)
        out += "; font.letterSpacing: " + qmlNumber(font.letterSpacing());
    return out;
}

QByteArray qmlPlace(const QRectF &area)
{
    return "x: " + qmlNumber(area.x()) + "; y: " + qmlNumber(area.y()) + "; width: " + qmlNumber(area.width())
            + "; height: " + qmlNumber(area.height());
}

// An enumeration property of `item` by its key: QML takes no number for these.
QByteArray qmlKey(const QQuickItem *item, const char *name)
{
    const QMetaProperty property = item->metaObject()->property(item->metaObject()->indexOfProperty(name));
    const QMetaEnum enumeration = property.enumerator();
    QByteArray scope(enumeration.scope());
    if (scope.startsWith("QQuick"))
        scope.remove(0, 6);
    return scope + '.' + enumeration.valueToKey(property.read(item).toInt());
}

struct Replica
{
    QByteArray qml;
    int items = 0;
    int texts = 0;
    // Drawn by the window but not copied: items of other kinds with content of their own.
    int left = 0;
};

// The item's own drawing as a plain item at `area`, or nothing.
QByteArray replicaOf(const QQuickItem *item, const QRectF &area, qreal opacity, Replica &replica)
{
    const QByteArray place = qmlPlace(area) + (opacity < 1 ? "; opacity: " + qmlNumber(opacity) : QByteArray());
    const auto text = [item](const char *name) { return qmlString(item->property(name).toString()); };
    if (item->inherits("QQuickRectangle")) {
        QByteArray made = "Rectangle { " + place + "; color: " + qmlColor(item->property("color"))
                + "; radius: " + qmlNumber(item->property("radius").toReal());
        // Unset, a border reads as one point of opaque black and is not drawn.
        const QObject *border = item->property("border").value<QObject *>();
        if (border && border->property("width").toReal() > 0
            && border->property("color").value<QColor>() != QColor(Qt::black))
            made += "; border.width: " + qmlNumber(border->property("width").toReal())
                    + "; border.color: " + qmlColor(border->property("color"));
        return made + " }";
    }
    if (item->inherits("QQuickText")) {
        ++replica.texts;
        QByteArray made = "Text { " + place + "; text: " + text("text") + "; color: " + qmlColor(item->property("color"))
                + qmlFont(item->property("font").value<QFont>()) + "; wrapMode: " + qmlKey(item, "wrapMode")
                + "; elide: " + qmlKey(item, "elide") + "; textFormat: " + qmlKey(item, "textFormat")
                + "; horizontalAlignment: " + qmlKey(item, "horizontalAlignment")
                + "; verticalAlignment: " + qmlKey(item, "verticalAlignment");
        for (const char *padding : { "topPadding", "leftPadding", "rightPadding", "bottomPadding" })
            if (const qreal value = item->property(padding).toReal())
                made += "; " + QByteArray(padding) + ": " + qmlNumber(value);
        if (const qreal lineHeight = item->property("lineHeight").toReal(); lineHeight != 1)
            made += "; lineHeightMode: " + qmlKey(item, "lineHeightMode") + "; lineHeight: " + qmlNumber(lineHeight);
        if (const int lines = item->property("maximumLineCount").toInt(); lines < std::numeric_limits<int>::max())
            made += "; maximumLineCount: " + QByteArray::number(lines);
        return made + " }";
    }
    if (item->inherits("QQuickTextEdit") || item->inherits("QQuickTextInput")) {
        ++replica.texts;
        return QByteArray(item->inherits("QQuickTextEdit") ? "TextEdit" : "TextInput") + " { " + place
                + "; text: " + text("text") + "; color: " + qmlColor(item->property("color"))
                + qmlFont(item->property("font").value<QFont>()) + " }";
    }
    if (item->inherits("QQuickImage"))
        return "Image { " + place + "; source: " + qmlString(item->property("source").toUrl().toString())
                + "; fillMode: " + qmlKey(item, "fillMode") + " }";
    if (item->flags() & QQuickItem::ItemHasContents)
        ++replica.left;
    return {};
}

// `clip` is the part of the scene the item may draw in, `origin` where in
// the scene the replica's enclosing item lies: an item that clips is copied
// as an item that clips, holding the copies of what it holds.
void replicate(QQuickItem *item, QRectF clip, QPointF origin, qreal opacity, int depth, Replica &replica)
{
    if (!item->isVisible() || item->opacity() <= 0)
        return;
    opacity *= item->opacity();
    const QRectF area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    const bool shown = area.intersects(clip) && area.width() > 0 && area.height() > 0;
    if (item->clip() && !shown)
        return;
    const QByteArray indent(depth * 4, ' ');
    if (shown) {
        const QByteArray made = replicaOf(item, area.translated(-origin), opacity, replica);
        if (!made.isEmpty()) {
            replica.qml += indent + made + '\n';
            ++replica.items;
        }
    }
    if (item->clip()) {
        replica.qml += indent + "Item { " + qmlPlace(area.translated(-origin)) + "; clip: true\n";
        clip = clip.intersected(area);
        origin = area.topLeft();
    }
    QList<QQuickItem *> children = item->childItems();
    std::stable_sort(children.begin(), children.end(), [](QQuickItem *a, QQuickItem *b) { return a->z() < b->z(); });
    for (QQuickItem *child : children)
        replicate(child, clip, origin, opacity, item->clip() ? depth + 1 : depth, replica);
    if (item->clip())
        replica.qml += indent + "}\n";
}

// Writes the replica of what the window shows now to `path`.
Replica writeReplica(QQuickWindow *window, const QString &path)
{
    Replica replica;
    replicate(window->contentItem(), QRectF(0, 0, window->width(), window->height()), QPointF(), 1, 1, replica);
    const QByteArray head = "import QtQuick\nWindow {\n    width: " + QByteArray::number(window->width())
            + "; height: " + QByteArray::number(window->height()) + "; visible: true; color: "
            + qmlColor(window->color()) + '\n';
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(head + replica.qml + "}\n") < 0)
        std::abort();
    return replica;
}

int runReplicaChild(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    // The window's own fonts, added as the window adds them: on a thread
    // of their own while the engine starts, waited for before the items.
    std::future<void> fonts = startAddingDesignFonts();
    QQmlApplicationEngine engine;
    fonts.wait();
    engine.load(QUrl::fromLocalFile(qEnvironmentVariable(kReplicaVariable)));
    return runLoadedWindow(app, engine);
}

// The application as Corvel runs it, with `shown` called once, on the main
// thread, when its window was first shown.
template<typename Shown>
int runApplicationShowing(int argc, char **argv, Shown shown)
{
    int status = 0;
    {
        CorvelApp::WindowProcess process(argc, argv);
        if (const std::optional<int> refused = process.compose())
            return *refused;
        CorvelApplication &application = process.application();
        QObject::connect(&application, &CorvelApplication::windowShown, &application,
                         [&application, shown] { shown(*application.model); });
        status = process.exec();
    }
    endIdleThreads();
    return status;
}

int runCorvelChild(int argc, char **argv, bool focusComposer)
{
    return runApplicationShowing(argc, argv, [focusComposer](CorvelModel &model) {
        if (QQuickWindow *window = shownQuickWindow())
            reportFirstFrame(window);
        // Settled: the launch's reload of the data folder is over, the
        // remembered project is selected again and the chat history, read
        // off the main thread, is in (until then the window shows "Loading
        // chats…" and no chat). Looked at until then only, so the look
        // itself costs nothing once the window is idle.
        auto *look = new QTimer(&model);
        look->setInterval(10);
        QObject::connect(look, &QTimer::timeout, &model, [&model, look, focusComposer] {
            if (model.projectRemovalRecoveryPending() || (!model.projects().isEmpty() && !model.selectedID())
                || model.chatHistoryLoading())
                return;
            look->stop();
            look->deleteLater();
            say("settled\n");
            // Once its items have had a second to lay out what the launch loaded.
            if (qEnvironmentVariableIsSet(kReplicaVariable))
                QTimer::singleShot(1000, &model, [] {
                    if (QQuickWindow *window = shownQuickWindow()) {
                        const Replica replica = writeReplica(window, qEnvironmentVariable(kReplicaVariable));
                        const QByteArray line = "replica " + QByteArray::number(replica.items) + ' '
                                + QByteArray::number(replica.texts) + ' ' + QByteArray::number(replica.left) + '\n';
                        say(line.constData());
                    }
                });
            if (focusComposer)
                if (QQuickWindow *window = shownQuickWindow())
                    focusWhenQuiet(window, QStringLiteral("draftField"));
        });
        look->start();
    });
}

// Chat rows the window's items hold, made or not.
int chatRowItems(QQuickItem *item)
{
    int n = item->objectName().startsWith(QLatin1String("chatRow:")) ? 1 : 0;
    for (QQuickItem *child : item->childItems())
        n += chatRowItems(child);
    return n;
}

// Applies one change the sidebar follows, again and again, and says for
// each "sample <wall ms> <main-thread cpu ms>": from the change to the
// first frame swapped whose scene was synchronised after it.
void measureSidebarChanges(CorvelModel &model, QQuickWindow *window, const QByteArray &change)
{
    constexpr int kRounds = 40;
    const ProjectID project = model.projects().front().id;
    const QList<ChatThread> chats = model.sidebarThreads().value(project);
    char line[128];
    std::snprintf(line, sizeof line, "rows %d\n", chatRowItems(window->contentItem()));
    say(line);

    auto *armed = new std::atomic_bool(false);
    auto *synced = new std::atomic_bool(false);
    auto *drawn = new std::atomic_bool(false);
    // A chat opened from the sidebar is shown once the model has made it
    // the active chat, which may take a turn of the loop.
    auto *awaited = new std::optional<Uuid>;
    QObject::connect(window, &QQuickWindow::beforeSynchronizing, window, [=, &model] {
        if (armed->load() && (!*awaited || model.activeChatID() == *awaited))
            synced->store(true);
    }, Qt::DirectConnection);
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [=] {
        if (synced->load())
            drawn->store(true);
    }, Qt::DirectConnection);

    RidirAravSidebarModel *sidebar = nullptr;
    for (QObject *object : window->findChildren<QObject *>())
        if (auto *found = qobject_cast<RidirAravSidebarModel *>(object))
            sidebar = found;
    if (!sidebar) {
        say("no sidebar\n");
        return;
    }

    for (int round = 0; round < kRounds; ++round) {
        // Whatever the last change set off settles first.
        loopUntil([] { return false; }, std::chrono::milliseconds(100));
        armed->store(false);
        synced->store(false);
        drawn->store(false);
        const auto from = std::chrono::steady_clock::now();
        const auto cpuFrom = threadCpuTime();
        if (change == "switch") {
            model.setActiveChatID(chats[round % 2 ? 1 : 2].id);
        } else if (change == "open") {
            // As a click on the chat's row in the sidebar opens it.
            *awaited = chats[round % 2 ? 1 : 2].id;
            sidebar->openChat(awaited->value().text());
        } else {
            // A turn starts in a chat of the list, every other round; the
            // rounds between end it.
            if (round % 2 == 0) {
                model.setLiveTurnOrigin(TaskIdentity{ project, chats[3].id, QStringLiteral("bench-session") });
                model.setLiveTurnId(QStringLiteral("turn-%1").arg(round));
            } else {
                model.setLiveTurnId(std::nullopt);
                model.setLiveTurnOrigin(std::nullopt);
            }
        }
        armed->store(true);
        window->update();
        if (!loopUntil([drawn] { return drawn->load(); }, std::chrono::seconds(10))) {
            say("no frame\n");
            return;
        }
        const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
        std::snprintf(line, sizeof line, "sample %.3f %.3f\n", wall, std::chrono::duration<double, std::milli>(threadCpuTime() - cpuFrom).count());
        say(line);
    }
    // The sidebar's own share: computing its rows once.
    {
        std::vector<double> compute;
        for (int i = 0; i < 20; ++i) {
            QElapsedTimer timer;
            timer.start();
            const QList<SidebarRow> rows = sidebar->computeRows();
            compute.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        std::snprintf(line, sizeof line, "compute %.3f\n", median(compute));
        say(line);
    }
    say("done\n");
}

int runSidebarChild(int argc, char **argv, QByteArray change, int chats)
{
    return runApplicationShowing(argc, argv, [change, chats](CorvelModel &model) {
        QQuickWindow *window = shownQuickWindow();
        // Measured once the launch has settled and the history is read.
        auto *look = new QTimer(&model);
        look->setInterval(50);
        QObject::connect(look, &QTimer::timeout, &model, [&model, look, window, change, chats] {
            if (model.projectRemovalRecoveryPending() || !model.selectedID() || model.chatHistoryLoading()
                || model.sidebarThreads().value(*model.selectedID()).size() < chats)
                return;
            look->stop();
            look->deleteLater();
            QTimer::singleShot(1000, &model, [&model, window, change] { measureSidebarChanges(model, window, change); });
        });
        look->start();
    });
}

// --- Data folders --------------------------------------------------------------

// A data folder for one child: XDG folders of its own, a preference store
// past the first-run walkthrough with fake-muse as the agent, and, when
// loaded, projects and chats on disk with the big chat left open.
struct Home
{
    QString base;

    // `replies`: the agent's messages are replies in markdown, not chat text.
    Home(const char *prefix, int projects, int chats, qsizetype openChatBytes, bool replies = false)
        : base(PrivateTemp::makeFolder(QString::fromLatin1(prefix)))
    {
        for (const char *folder : { "/config/Corvel", "/data/Corvel", "/cache", "/state", "/work" })
            QDir().mkpath(base + QLatin1String(folder));
        QFile screen(base + QStringLiteral("/screen.json"));
        if (!screen.open(QIODevice::WriteOnly)
            || screen.write(R"({"screens": [{"name": "desktop", "x": 0, "y": 0, "width": 1920, "height": 1080}]})") < 0)
            std::abort();
        screen.close();
        CorvelModel::prepareDataDirectory(dataFolder());
        PreferenceStore prefs(base + QStringLiteral("/config/Corvel/dev.corvel.Corvel.json"));
        prefs.setBool(QStringLiteral("corvel.onboarded"), true);
        prefs.setString(QStringLiteral("corvel.museExecutable"), fakeMuseExecutable());

        SystemClock clock;
        QList<ProjectRecord> records;
        {
            ProjectStore store(dataFolder());
            for (int p = 0; p < projects; ++p) {
                const QString folder = base + QStringLiteral("/work/project-%1").arg(p);
                QDir().mkpath(folder);
                runTool(QStringLiteral("/usr/bin/git"), { QStringLiteral("init"), QStringLiteral("-q") }, folder);
                records << store.addProject(QStringLiteral("Project %1").arg(p), folder).result();
            }
        }
        if (records.isEmpty()) {
            prefs.flush().waitForFinished();
            return;
        }
        // Chats of a few exchanges each, spread over the projects, and one
        // long chat in the first project.
        ConversationState state;
        int n = 0;
        for (int c = 0; c < chats; ++c) {
            ChatThread thread;
            thread.id = Uuid::create();
            thread.projectID = records[c % records.size()].id.text();
            thread.title = QStringLiteral("Chat %1").arg(c + 1);
            thread.createdAt = clock.now();
            thread.updatedAt = clock.now();
            for (int m = 0; m < 10; ++m) {
                const bool reply = m % 2;
                thread.messages.append(ChatMessage(Uuid::create(), reply ? ChatMessage::Role::Assistant : ChatMessage::Role::User,
                                                   reply && replies ? agentReplyText(n++) : chatMessageText(n++), clock.now()));
            }
            state.threads.insert(thread.id.text(), thread);
        }
        ChatThread open;
        open.id = Uuid::create();
        open.projectID = records.front().id.text();
        open.title = QStringLiteral("The long one");
        open.createdAt = clock.now();
        open.updatedAt = clock.now();
        for (qsizetype bytes = 0; bytes < openChatBytes;) {
            const QString text = chatMessageText(n++);
            bytes += text.toUtf8().size();
            open.messages.append(ChatMessage(Uuid::create(), open.messages.size() % 2 ? ChatMessage::Role::Assistant
                                                                                       : ChatMessage::Role::User,
                                             text, clock.now()));
        }
        state.threads.insert(open.id.text(), open);
        // As a window leaves it: the chat it remembers is its project's active one.
        state.activeThreadID.insert(open.projectID, open.id.text());
        files::writeAtomically(dataFolder() + QStringLiteral("/conversations.json"), conversation_detail::encodeState(state));

        prefs.setString(QStringLiteral("corvel.nav.destination"), QStringLiteral("projects"));
        prefs.setString(QStringLiteral("corvel.nav.projectID"), records.front().id.text());
        prefs.setString(QStringLiteral("corvel.nav.threadID"), open.id.text());
        prefs.flush().waitForFinished();
    }
    ~Home() { files::removeAll(base); }
    Home(const Home &) = delete;
    Home &operator=(const Home &) = delete;

    QString dataFolder() const { return base + QStringLiteral("/data/Corvel"); }
};

// One project of 1,000 chats, listed; and of 10, for what the window's
// own share of a change is; and of 10 whose agent's messages are replies
// in markdown, for what showing a chat of such replies costs.
Home &sidebarHome(int chats, bool replies = false)
{
    static Home many("corvel-bench-sidebar-", 1, 1000, 0);
    static Home few("corvel-bench-sidebar-few-", 1, 10, 0);
    static Home fewReplies("corvel-bench-sidebar-replies-", 1, 10, 0, true);
    return chats == 1000 ? many : replies ? fewReplies : few;
}

Home &emptyHome()
{
    static Home home("corvel-bench-empty-", 0, 0, 0);
    return home;
}

// 10 projects, 1,000 chats (about 10 MB) and a 3 MB chat left open.
Home &loadedHome()
{
    static Home home("corvel-bench-loaded-", 10, 1000, 3 * 1024 * 1024);
    return home;
}

// --- The parent ----------------------------------------------------------------

struct Child
{
    pid_t pid = -1;
    int out = -1;
    QByteArray pending;
    std::chrono::steady_clock::time_point started;

    // When each line awaited so far, or passed over meanwhile, came.
    QHash<QByteArray, std::chrono::steady_clock::time_point> heard;

    // Waits for a line, up to the deadline; whether it came, now or before
    // (a long history taken in before the first frame is drawn settles the
    // launch before that frame).
    bool awaitLine(const QByteArray &line, int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        if (heard.contains(line))
            return true;
        while (const auto got = nextLine(deadline)) {
            heard.insert(*got, std::chrono::steady_clock::now());
            if (*got == line)
                return true;
        }
        return false;
    }
    double secondsUntil(const QByteArray &line) const
    {
        return std::chrono::duration<double>(heard.value(line) - started).count();
    }

    // The next line the child says; none when the deadline passed first or it ended.
    std::optional<QByteArray> nextLine(std::chrono::steady_clock::time_point deadline)
    {
        while (true) {
            const qsizetype at = pending.indexOf('\n');
            if (at >= 0) {
                const QByteArray got = pending.left(at);
                pending.remove(0, at + 1);
                return got;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd p{ out, POLLIN, 0 };
            if (::poll(&p, 1, int(left.count())) <= 0)
                continue;
            char buffer[256];
            const ssize_t n = ::read(out, buffer, sizeof buffer);
            if (n <= 0)
                return std::nullopt;
            pending.append(buffer, n);
        }
    }

    // SIGTERM runs the application's own quit; a child that does not end
    // within ten seconds is killed.
    void stop()
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 1000; ++i) {
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                break;
            }
            ::usleep(10000);
        }
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            pid = -1;
        }
        ::close(out);
    }
};

Child startChild(const char *kind, const Home &home, const QList<QByteArray> &extra = {})
{
    // Offscreen, the window gets a desktop-sized screen, where it opens at
    // its default size as on a desktop (the platform's own screen is smaller).
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const bool offscreen = platform.isEmpty() || platform == "offscreen";
    QList<QByteArray> variables;
    for (char **e = environ; *e; ++e) {
        const QByteArray entry(*e);
        for (const char *dropped : { "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "XDG_STATE_HOME=", "CORVEL_TESTING=" })
            if (entry.startsWith(dropped))
                goto next;
        if (offscreen && entry.startsWith("QT_QPA_PLATFORM="))
            goto next;
        variables << entry;
    next:;
    }
    variables << QByteArray(kChildVariable) + '=' + kind;
    variables << extra;
    variables << "XDG_CONFIG_HOME=" + QFile::encodeName(home.base + QStringLiteral("/config"));
    variables << "XDG_DATA_HOME=" + QFile::encodeName(home.base + QStringLiteral("/data"));
    variables << "XDG_CACHE_HOME=" + QFile::encodeName(home.base + QStringLiteral("/cache"));
    variables << "XDG_STATE_HOME=" + QFile::encodeName(home.base + QStringLiteral("/state"));
    if (offscreen)
        variables << "QT_QPA_PLATFORM=offscreen:configfile=" + QFile::encodeName(home.base + QStringLiteral("/screen.json"));
    std::vector<char *> envp;
    for (QByteArray &v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);

    // Another build's benchmark may play the window (CORVEL_BENCH_WINDOW_EXE),
    // so two builds are compared over the same data folders in one run. The
    // bare window is an executable of its own beside this one, linked to Qt
    // Quick alone: started from this one, it would load all of Corvel's
    // libraries and relocate its binary first.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QByteArray exe = qstrcmp(kind, "bare") == 0 || qstrcmp(kind, "bare-focused") == 0
            ? QFile::encodeName(QFileInfo(self).absolutePath() + QStringLiteral("/bench_bare_quick_window"))
            : qEnvironmentVariableIsEmpty("CORVEL_BENCH_WINDOW_EXE") ? QFile::encodeName(self)
                                                                      : qgetenv("CORVEL_BENCH_WINDOW_EXE");
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        std::abort();
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const QByteArray log = QFile::encodeName(home.base + QStringLiteral("/child.log"));
    const int logFd = ::open(log.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, devNull, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, logFd, 2);
    char *argv[] = { const_cast<char *>(exe.constData()), nullptr };
    Child child;
    child.started = std::chrono::steady_clock::now();
    if (::posix_spawn(&child.pid, exe.constData(), &actions, nullptr, argv, envp.data()) != 0)
        std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    ::close(devNull);
    ::close(logFd);
    child.out = pipeFds[0];
    return child;
}

[[noreturn]] void childFailed(Child &child, const Home &home, const char *what)
{
    child.stop();
    QFile log(home.base + QStringLiteral("/child.log"));
    const QByteArray output = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    std::fprintf(stderr, "the window did not report %s; its output:\n%s\n", what, output.constData());
    std::abort();
}

double secondsSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Processor time (user and system, in clock ticks) of a process or thread.
double cpuSeconds(const QString &statPath)
{
    QFile file(statPath);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = file.readAll();
    // The fields after the command's name, which may hold spaces.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

// Start to first frame; `settled_ms` is start to the end of the launch,
// `main_cpu_ms` the processor time of the main thread until the first frame
// (a steadier witness than the wall time on a loaded machine).
void startToFirstFrame(benchmark::State &state, const char *kind, const Home &home, const QList<QByteArray> &extra = {})
{
    std::vector<double> settled, mainCpu;
    for (auto _ : state) {
        Child child = startChild(kind, home, extra);
        if (!child.awaitLine("frame", 60000))
            childFailed(child, home, "a first frame");
        state.SetIterationTime(child.secondsUntil("frame"));
        mainCpu.push_back(cpuSeconds(QStringLiteral("/proc/%1/task/%1/stat").arg(child.pid)) * 1000);
        if (!child.awaitLine("settled", 60000))
            childFailed(child, home, "the end of its launch");
        settled.push_back(child.secondsUntil("settled") * 1000);
        child.stop();
    }
    state.counters["settled_ms"] = median(settled);
    state.counters["main_cpu_ms"] = median(mainCpu);
}

void BM_StartToFirstFrame_Corvel_EmptyFolder(benchmark::State &state)
{
    startToFirstFrame(state, "corvel", emptyHome());
}
void BM_StartToFirstFrame_Corvel_10Projects1000Chats(benchmark::State &state)
{
    startToFirstFrame(state, "corvel", loadedHome());
}
void BM_StartToFirstFrame_BareQuickWindow(benchmark::State &state)
{
    startToFirstFrame(state, "bare", emptyHome());
}
// The same bare window, started from this executable: linked as Corvel is,
// so its excess over the bare window is what Corvel's libraries and binary
// cost a launch before any of its own work.
void BM_StartToFirstFrame_BareQuickWindowLinkedAsCorvel(benchmark::State &state)
{
    startToFirstFrame(state, "bare-linked", emptyHome());
}

// The floor under the window's start-up over `home`: what it shows once its
// launch is over as plain items (see runReplicaChild), written by one
// launch of the window, then started as the bare window is. Its first
// frame is the whole of what the window's settled one shows.
void startReplicaToFirstFrame(benchmark::State &state, const Home &home)
{
    const QByteArray path = QFile::encodeName(home.base + QStringLiteral("/replica.qml"));
    const QList<QByteArray> replica = { QByteArray(kReplicaVariable) + '=' + path };
    Child window = startChild("corvel", home, replica);
    QByteArray written;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (const std::optional<QByteArray> line = window.nextLine(deadline)) {
        if (line->startsWith("replica ")) {
            written = *line;
            break;
        }
    }
    if (written.isEmpty())
        childFailed(window, home, "the replica of what it shows");
    window.stop();
    const QList<QByteArray> counts = written.split(' ');
    startToFirstFrame(state, "replica", home, replica);
    state.counters["items"] = counts.value(1).toInt();
    state.counters["texts"] = counts.value(2).toInt();
    state.counters["not_copied"] = counts.value(3).toInt();
}
void BM_StartToFirstFrame_ReplicaOfCorvel_EmptyFolder(benchmark::State &state)
{
    startReplicaToFirstFrame(state, emptyHome());
}
void BM_StartToFirstFrame_ReplicaOfCorvel_10Projects1000Chats(benchmark::State &state)
{
    startReplicaToFirstFrame(state, loadedHome());
}

double residentMegabytes(pid_t pid)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// What of the process's own executable is in its memory, code and data: it
// grows as the layout tools/launch-order keeps falls behind the launch.
double executableResidentMegabytes(pid_t pid)
{
    const QByteArray exe = QFile::encodeName(QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath());
    QFile file(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (exe.isEmpty() || !file.open(QIODevice::ReadOnly))
        return 0;
    double kilobytes = 0;
    bool ofExecutable = false;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // A mapping's line starts with its address, in lower-case hex; its
        // fields' names start with a capital.
        if (!line.isEmpty() && (std::isdigit(uchar(line[0])) || (line[0] >= 'a' && line[0] <= 'f')))
            ofExecutable = line.endsWith(' ' + exe);
        else if (ofExecutable && line.startsWith("Rss:"))
            kilobytes += line.mid(4).trimmed().split(' ').value(0).toDouble();
    }
    return kilobytes / 1024.0;
}

// The shared libraries a process has mapped.
int mappedLibraries(pid_t pid)
{
    QFile file(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    QSet<QByteArray> libraries;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const qsizetype path = line.indexOf('/');
        if (path >= 0 && line.indexOf(".so", path) >= 0)
            libraries.insert(line.mid(path));
    }
    return int(libraries.size());
}

// The window left alone with the long chat open: once it has come to rest
// (`quiet_after_s` from its start), some seconds of processor time
// (`cpu_percent` of one core for the process, `main_cpu_percent` for its
// main thread) and the resident memory (`binary_MB` of it the executable's
// own) and mapped libraries at their end.
// A focused child has put the text cursor into its field once at rest, and
// its ten seconds start there.
void idleWindow(benchmark::State &state, const char *kind, const Home &home, bool focused = false)
{
    const double idleSeconds = focused ? 10 : 5;
    std::vector<double> cpu, mainCpu, rss, binary, quiet, libraries;
    for (auto _ : state) {
        Child child = startChild(kind, home);
        if (!child.awaitLine("settled", 60000))
            childFailed(child, home, "the end of its launch");
        const QString process = QStringLiteral("/proc/%1/stat").arg(child.pid);
        const QString mainThread = QStringLiteral("/proc/%1/task/%1/stat").arg(child.pid);
        if (focused) {
            // Past "frame", which a launch that settled before its first
            // frame says after "settled".
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            QByteArray said;
            while (const auto line = child.nextLine(deadline)) {
                if (*line != "frame") {
                    said = *line;
                    break;
                }
            }
            if (!said.startsWith("focused"))
                childFailed(child, home, "a focused field");
            state.counters["field_focused"] = said.endsWith(" 1") ? 1 : 0;
        } else {
            // The open chat still lays out and draws for a while after the
            // launch has settled: wait (up to 30 s) for a second in which the
            // process uses less than 2% of a core, and count that wait too.
            for (double last = cpuSeconds(process); secondsSince(child.started) < 30;) {
                ::usleep(1000000);
                const double now = cpuSeconds(process);
                if (now - last < 0.02)
                    break;
                last = now;
            }
        }
        quiet.push_back(secondsSince(child.started));
        const double processBefore = cpuSeconds(process);
        const double mainBefore = cpuSeconds(mainThread);
        const auto from = std::chrono::steady_clock::now();
        ::usleep(useconds_t(idleSeconds * 1e6));
        const double wall = secondsSince(from);
        cpu.push_back((cpuSeconds(process) - processBefore) / wall * 100);
        mainCpu.push_back((cpuSeconds(mainThread) - mainBefore) / wall * 100);
        rss.push_back(residentMegabytes(child.pid));
        binary.push_back(executableResidentMegabytes(child.pid));
        libraries.push_back(mappedLibraries(child.pid));
        state.SetIterationTime(wall);
        child.stop();
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["cpu_percent"] = median(cpu);
    state.counters["main_cpu_percent"] = median(mainCpu);
    state.counters["rss_MB"] = median(rss);
    state.counters["binary_MB"] = median(binary);
    state.counters["quiet_after_s"] = median(quiet);
    state.counters["mapped_libs"] = median(libraries);
}

void BM_IdleWithLongChatOpen_Corvel(benchmark::State &state)
{
    idleWindow(state, "corvel", loadedHome());
}
// The fixed footprint: the window at rest on an empty data folder.
void BM_IdleOnEmptyFolder_Corvel(benchmark::State &state)
{
    idleWindow(state, "corvel", emptyHome());
}
void BM_IdleWithLongChatOpen_BareQuickWindow(benchmark::State &state)
{
    idleWindow(state, "bare", loadedHome());
}
// The text cursor in the composer of the long chat, beside a bare window's
// focused field.
void BM_IdleWithComposerFocused_Corvel(benchmark::State &state)
{
    idleWindow(state, "corvel-focused", loadedHome(), true);
}
void BM_IdleWithFieldFocused_BareQuickWindow(benchmark::State &state)
{
    idleWindow(state, "bare-focused", loadedHome(), true);
}

// One change the sidebar follows, from the change to the frame that shows
// it: the median wall time is the iteration's time, `main_cpu_ms` the median
// processor time of the main thread; `chat_rows` says how many chat rows
// the window held, `rows_compute_ms` what computing the sidebar's rows once costs.
void sidebarChange(benchmark::State &state, const char *kind, int chats, bool replies = false)
{
    std::vector<double> wall, cpu, compute;
    int rows = 0;
    const Home &home = sidebarHome(chats, replies);
    for (auto _ : state) {
        Child child = startChild(kind, home);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        bool done = false;
        while (const auto line = child.nextLine(deadline)) {
            const QList<QByteArray> fields = line->split(' ');
            if (fields.value(0) == "rows")
                rows = fields.value(1).toInt();
            else if (fields.value(0) == "compute")
                compute.push_back(fields.value(1).toDouble());
            else if (fields.value(0) == "sample" && fields.size() == 3) {
                wall.push_back(fields[1].toDouble());
                cpu.push_back(fields[2].toDouble());
            } else if (*line == "done") {
                done = true;
                break;
            }
        }
        if (!done)
            childFailed(child, home, "its sidebar changes");
        child.stop();
        state.SetIterationTime(median(wall) / 1000);
    }
    state.counters["wall_ms"] = median(wall);
    state.counters["main_cpu_ms"] = median(cpu);
    state.counters["chat_rows"] = rows;
    state.counters["rows_compute_ms"] = median(compute);
}

void BM_SidebarChange_SwitchActiveChat_10Chats(benchmark::State &state)
{
    sidebarChange(state, "sidebar-switch-10", 10);
}
// Another chat opened as a click on its row does it: a chat of chat text,
// and one whose agent's messages are replies of headings, lists and code.
void BM_SidebarChange_OpenChat_10Chats(benchmark::State &state)
{
    sidebarChange(state, "sidebar-open-10", 10);
}
void BM_SidebarChange_OpenChat_10ChatsOfReplies(benchmark::State &state)
{
    sidebarChange(state, "sidebar-open-10", 10, true);
}
void BM_SidebarChange_SwitchActiveChat_1000Chats(benchmark::State &state)
{
    sidebarChange(state, "sidebar-switch-1000", 1000);
}
void BM_SidebarChange_LiveTurnStartsAndEnds_10Chats(benchmark::State &state)
{
    sidebarChange(state, "sidebar-turn-10", 10);
}
void BM_SidebarChange_LiveTurnStartsAndEnds_1000Chats(benchmark::State &state)
{
    sidebarChange(state, "sidebar-turn-1000", 1000);
}

} // namespace

BENCHMARK(BM_SidebarChange_SwitchActiveChat_10Chats)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_SidebarChange_OpenChat_10Chats)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_SidebarChange_OpenChat_10ChatsOfReplies)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_SidebarChange_SwitchActiveChat_1000Chats)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_SidebarChange_LiveTurnStartsAndEnds_10Chats)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_SidebarChange_LiveTurnStartsAndEnds_1000Chats)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_StartToFirstFrame_BareQuickWindow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_StartToFirstFrame_BareQuickWindowLinkedAsCorvel)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_StartToFirstFrame_Corvel_EmptyFolder)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_StartToFirstFrame_Corvel_10Projects1000Chats)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_StartToFirstFrame_ReplicaOfCorvel_EmptyFolder)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_StartToFirstFrame_ReplicaOfCorvel_10Projects1000Chats)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_IdleWithLongChatOpen_BareQuickWindow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_IdleWithLongChatOpen_Corvel)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_IdleOnEmptyFolder_Corvel)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_IdleWithFieldFocused_BareQuickWindow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_IdleWithComposerFocused_Corvel)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

int main(int argc, char **argv)
{
    const QByteArray child = qgetenv(kChildVariable);
    if (child == "corvel" || child == "corvel-focused")
        return runCorvelChild(argc, argv, child == "corvel-focused");
    if (child == "replica")
        return runReplicaChild(argc, argv);
    if (child == "bare-linked")
        return runBareWindow(argc, argv, false);
    // "sidebar-<change>-<chats>"
    if (child.startsWith("sidebar-")) {
        const QList<QByteArray> parts = child.split('-');
        return runSidebarChild(argc, argv, parts.value(1), parts.value(2).toInt());
    }
    return runBenchmarks(argc, argv);
}
