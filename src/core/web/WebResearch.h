#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>

namespace corvel::WebResearch {

// Byte budget of every download (page and search).
constexpr qint64 fetchByteBudget = 262144;
// Most characters (grapheme clusters) of page text kept.
constexpr qsizetype fetchCharBudget = 32000;
// Time-out of each request.
constexpr int fetchTimeoutSeconds = 30;
// Total deadline callers give a fetch or a search.
constexpr double fetchTotalTimeoutSeconds = 60;

// The public web search endpoint and the user secret holding its key.
extern const char braveEndpoint[];
extern const char braveKeySecretName[];

struct ExtractedText
{
    std::optional<QString> title;
    QString text;

    friend bool operator==(const ExtractedText &, const ExtractedText &) = default;
};

// A page's title and readable text: comments, scripts, styles and tags
// removed, block tags turned into line breaks, a few character references
// decoded, blank lines dropped. Runs in time linear in the input, whatever
// the markup (unclosed comments and scripts included).
ExtractedText extractText(const QString &html);

// Decodes &amp; &lt; &gt; &quot; &apos; &nbsp; and numeric references in one
// pass; anything else stays as written.
QString decodeEntities(const QString &text);

// The URL a typed "/fetch" text stands for, "https://" added when no scheme
// was typed. Throws WebResearchError (invalidURL, disallowedScheme).
QString validatedFetchURL(const QString &typed);

// CR LF and lone CR become LF.
QByteArray normalizedLineEndings(const QByteArray &data);

} // namespace corvel::WebResearch
