// The microphone and playback against a real sound server: a private
// PulseAudio with a null sink and a pipe source fed with espeak-ng speech.

#include "voice/ElevenLabsSpeechSpeaker.h"
#include "voice/QtMicrophone.h"
#include "voice/SpeechCaptureService.h"

#include "VoiceTestSupport.h"
#include "support/TestSupport.h"

#include "core/util/Files.h"
#include "core/util/PrivateTemp.h"

#include <QtCore/QFile>
#include <QtCore/QtEndian>
#include <QtMultimedia/QAudioDevice>
#include <QtMultimedia/QMediaDevices>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace corvel::test {
namespace {

// A PulseAudio daemon of this process alone, for the tests of the suite
// below: the environment that leads the process to it is set before any of
// them starts Qt Multimedia, whose threads read it, and given back once the
// daemon has stopped. One for the whole suite: Qt Multimedia connects once
// and never follows a later server, so the suite runs in a process of its
// own when tests share processes (tests/CMakeLists.txt).
class PrivateSoundServer
{
public:
    PrivateSoundServer()
    {
        // Two PulseAudio daemons started side by side by parallel tests fail
        // to come up, whatever their folders: one server at a time.
        const QByteArray lock = QFile::encodeName(PrivateTemp::base() + QStringLiteral("/corvel-sound-server.lock"));
        m_lock = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_lock >= 0)
            ::flock(m_lock, LOCK_EX);
        m_folder = PrivateTemp::makeFolder(QStringLiteral("corvel-pulse-"));
        m_runtimeDir.emplace("XDG_RUNTIME_DIR", m_folder.toUtf8());
        m_runtimePath.emplace("PULSE_RUNTIME_PATH", (m_folder + QStringLiteral("/pulse")).toUtf8());
        m_serverAddress.emplace("PULSE_SERVER", ("unix:" + m_folder + QStringLiteral("/native")).toUtf8());
        const RunResult started = run({ QStringLiteral("pulseaudio"), QStringLiteral("-n"), QStringLiteral("--daemonize=yes"),
                                        QStringLiteral("--exit-idle-time=-1"),
                                        QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + m_folder
                                                + QStringLiteral("/native"),
                                        QStringLiteral("--load=module-null-sink sink_name=corvel_null"),
                                        QStringLiteral("--load=module-pipe-source source_name=corvel_mic file=") + fifo()
                                                + QStringLiteral(" format=s16le rate=22050 channels=1") },
                                      {}, { { QStringLiteral("HOME"), m_folder } });
        m_running = started.status == 0
                && run({ QStringLiteral("pactl"), QStringLiteral("set-default-source"), QStringLiteral("corvel_mic") }).status == 0;
    }
    // The environment is given back after the daemon stopped (members go
    // after the destructor's body).
    ~PrivateSoundServer()
    {
        run({ QStringLiteral("pactl"), QStringLiteral("exit") });
        files::removeAll(m_folder);
        if (m_lock >= 0)
            ::close(m_lock);
    }
    PrivateSoundServer(const PrivateSoundServer &) = delete;
    PrivateSoundServer &operator=(const PrivateSoundServer &) = delete;

    bool isRunning() const { return m_running; }
    QString fifo() const { return m_folder + QStringLiteral("/mic.fifo"); }

private:
    QString m_folder;
    bool m_running = false;
    int m_lock = -1;
    std::optional<ScopedEnv> m_runtimeDir;
    std::optional<ScopedEnv> m_runtimePath;
    std::optional<ScopedEnv> m_serverAddress;
};

class SoundServerTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { s_server = new PrivateSoundServer; }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }

    static PrivateSoundServer *s_server;
};

PrivateSoundServer *SoundServerTest::s_server = nullptr;

QByteArray espeakSamples(const QString &words)
{
    const QString folder = PrivateTemp::makeFolder(QStringLiteral("corvel-voice-test-"));
    const QString wav = folder + QStringLiteral("/spoken.wav");
    run({ QStringLiteral("espeak-ng"), QStringLiteral("-w"), wav, words });
    QFile file(wav);
    QByteArray samples;
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        const qsizetype data = bytes.indexOf("data");
        if (data > 0)
            samples = bytes.mid(data + 8);
    }
    files::removeAll(folder);
    return samples;
}

TEST_F(SoundServerTest, SpeechFromThePipeSourceIsRecognisedOnDevice)
{
    PrivateSoundServer &server = *s_server;
    ASSERT_TRUE(server.isRunning()) << "pulseaudio is part of the test set-up";
    const QByteArray speech = espeakSamples(QStringLiteral("hello world"));
    ASSERT_FALSE(speech.isEmpty());

    // The pipe source reads what is written into its FIFO, at its own pace.
    std::atomic<bool> stop{ false };
    const QString fifo = server.fifo();
    std::thread feeder([&] {
        const int fd = ::open(fifo.toLocal8Bit().constData(), O_WRONLY);
        if (fd < 0)
            return;
        const QByteArray silence(22050, '\0');
        const QByteArray all = silence + speech;
        for (qsizetype at = 0; at < all.size() && !stop; at += 4410) {
            (void)::write(fd, all.constData() + at, size_t(std::min<qsizetype>(4410, all.size() - at)));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // Silence for as long as the capture listens: the speech ends only
        // once enough silence after it is heard, however far behind a loaded
        // machine runs the recogniser.
        while (!stop) {
            (void)::write(fd, silence.constData(), 4410);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ::close(fd);
    });

    SpeechCaptureService service(true, 2.0, false, QtMicrophone::factory(captureStartFailedText), makePocketSphinxRecognizer);
    auto stream = service.start();
    const bool ended = spinUntil([&] { return stream->isFinished(); }, 60);
    stop = true;
    feeder.join();
    service.stop();
    ASSERT_TRUE(ended);
    const auto events = stream->pending();
    ASSERT_FALSE(events.isEmpty());
    EXPECT_EQ(events.first(), DictationEvent::ofPath(VoiceTranscriptionPath::onDevice));
    EXPECT_EQ(events.last().kind, DictationEvent::Kind::final) << describe(events.last()).toStdString();
    std::cerr << "recognised from the sound server: " << events.last().text.toStdString() << std::endl;
}

// Talk takes the sound server's echo canceller where there is one, and
// otherwise the plain input, which it then holds while a reply is spoken.
TEST_F(SoundServerTest, TalkTakesAnEchoCancellerWhereOneExistsAndThePlainInputOtherwise)
{
    PrivateSoundServer &server = *s_server;
    ASSERT_TRUE(server.isRunning());
    const auto startsCancelling = [] {
        QtMicrophone microphone(captureStartFailedText);
        microphone.start(true, [](const QByteArray &, const AudioSampleFormat &) {});
        const bool cancels = microphone.cancelsEcho();
        microphone.stop();
        return cancels;
    };
    EXPECT_FALSE(startsCancelling());
    ASSERT_EQ(run({ QStringLiteral("pactl"), QStringLiteral("load-module"), QStringLiteral("module-echo-cancel"),
                    QStringLiteral("source_master=corvel_mic"), QStringLiteral("sink_master=corvel_null"),
                    QStringLiteral("aec_method=null") })
                      .status,
              0);
    // Qt learns of the new source from the server's events, on a thread of
    // its own, some time after pactl returns.
    ASSERT_TRUE(spinUntil([] {
        const auto inputs = QMediaDevices::audioInputs();
        return std::any_of(inputs.begin(), inputs.end(),
                           [](const QAudioDevice &input) { return input.id().contains("echo-cancel"); });
    }));
    EXPECT_TRUE(startsCancelling());
    run({ QStringLiteral("pactl"), QStringLiteral("unload-module"), QStringLiteral("module-echo-cancel") });
}

TEST_F(SoundServerTest, AudioThatIsNotMp3FailsAsPlayback)
{
    PrivateSoundServer &server = *s_server;
    ASSERT_TRUE(server.isRunning());
    auto playback = std::make_shared<ElevenLabsAudioPlayback>();
    try {
        runTask(playback->play(QByteArray(4096, 'x')));
        ADD_FAILURE() << "not audio";
    } catch (const ElevenLabsSpeechError &e) {
        EXPECT_EQ(e.kind(), ElevenLabsSpeechError::Kind::playback);
    }
}

} // namespace
} // namespace corvel::test
