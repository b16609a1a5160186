// Members of CorvelModel for voice: preferences, the voice-session
// coordinator, the speaker-echo guard, the spoken command path, the choice
// of capture engine and reply speaker, and the premium speech key. Included
// once, inside the class body of CorvelModel (public section).

// --- Preferences (read and written on every use, never observed) ------------

bool voiceOnDeviceOnly() const;
void setVoiceOnDeviceOnly(bool value);
bool voiceServerChoiceMade() const;
void setVoiceServerChoiceMade(bool value);
bool voiceChoiceReaskPending() const;
void setVoiceChoiceReaskPending(bool value);
QString spokenVoiceIdentifier() const;
void setSpokenVoiceIdentifier(const QString &value);
QString elevenLabsVoiceID() const;
void setElevenLabsVoiceID(const QString &value);
// Asks the transcription question again at the next talk or dictation start.
void reaskVoiceChoice();
static QString title(VoiceProvider value);
static QString title(SpokenReplyProvider value);
static QString title(ElevenLabsSpeechModel value);

// Where the two outside voice services are reached: the realtime recognition
// origin ("wss://…", or "ws://" to this computer) and the premium speech API base.
static inline const QString museVoiceOriginKey = QStringLiteral("corvel.voice.museVoiceOrigin");
static inline const QString elevenLabsBaseURLKey = QStringLiteral("corvel.voice.elevenLabsBaseURL");

QString museVoiceOrigin() const;
QUrl elevenLabsBaseURL() const;

// True while a chat send is in flight.
bool chatWorking() const { return chatInflight() > 0; }

// --- Voice session ----------------------------------------------------------

VoiceSessionCoordinator &voice() { return m_voiceState->coordinator; }
// The access to the premium speech key (and the realtime key read).
PremiumVoiceKeyIO &premiumVoiceKeyIO() const { return *m_voiceState->keyIO; }
// Seconds of monotonic time, on the model's clock.
double voiceUptime() const;

// --- Speaker-echo guard -----------------------------------------------------

enum class EchoScreening { ignored, ended, passed };
// Whether an utterance is a word-for-word piece of the reply, heard while it
// plays or within 12 s after.
static bool isLikelySpeakerEcho(const QString &text, const QString &reply, double age, bool speaking);
// Screens one finished utterance of a conversation against the last reply.
EchoScreening screenFinishedUtterance(const QString &text, bool heardWhileSpeaking);
static inline const QString speakerFeedbackText = QStringLiteral(
        "Possible speaker feedback. Conversation ended to prevent repeated sends. Try headphones or start a new conversation.");
// Lower-cased words of any script, in order; what both echo tests compare.
static QStringList voiceWords(const QString &text);
// Appends a transcript line, keeping the newest 100.
void appendTalkTurn(const QString &who, const QString &text);

// --- Spoken command path ----------------------------------------------------

QCoro::Task<void> beginVoiceUtterance();
QCoro::Task<void> sendVoiceTranscript();

// --- Engine and reply speaker -----------------------------------------------

SpeechCapturingRef configuredSpeechEngine(bool forTalk, const std::optional<QString> &museAPIKey);
// The realtime recognition key ("meta-voice", read through the key access
// with its 8 s bound); none when not needed or not readable in time.
QCoro::Task<std::optional<QString>> museVoiceKeyOffMain();
SpeechSpeakingRef configuredSpeechOutput();
// The premium key through the key access, each bounded at 8 s.
QCoro::Task<bool> hasElevenLabsKey();
// Throws ElevenLabsSpeechError missingKey for a blank key; otherwise the outcome.
QCoro::Task<PremiumVoiceKeyChange> saveElevenLabsKey(QString key);
// On completion replies go back to the system voice.
QCoro::Task<PremiumVoiceKeyChange> removeElevenLabsKey();

// --- Ending voice -----------------------------------------------------------

// Ends dictation: its engine stops and its jobs are retired.
void stopDictation();
void setDictation(bool on);
