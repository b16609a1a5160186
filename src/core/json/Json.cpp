#include "core/json/Json.h"

#include <cmath>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace corvel {

namespace {

std::string escapeSlashes(std::string text)
{
    // A "/" can only occur inside a string or key of serialised JSON, so a plain
    // substitution over the whole output is exact.
    size_t count = 0;
    for (char c : text)
        count += (c == '/');
    if (count == 0)
        return text;
    std::string out;
    out.reserve(text.size() + count);
    for (char c : text) {
        if (c == '/')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

template<typename J>
std::string dumpStrict(const J &value)
{
    try {
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception &e) {
        throw DecodingError(QString::fromUtf8(e.what()));
    }
}

// Builds what Json::parse builds. The library's own builder puts each member
// into its object as it is read, and an ordered object is a vector of pairs
// whose keys are const: each time the vector grows, every member already in
// it is copied whole, with all it holds. A long history's "threads" object
// copied its chats, messages and all, and the copies were a fifth of the
// opening. Here an object's members wait in a vector of their own, which
// moves them as it grows, and go into the object once, at its end.
class DocumentBuilder
{
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(number_unsigned_t value) { return put(Json(value)); }
    bool number_float(number_float_t value, const string_t &) { return put(Json(value)); }
    // Copied, not moved: the reader's buffer is as large as the longest text
    // so far, and a string moved from it would keep that room.
    bool string(string_t &value) { return put(Json(value)); }
    bool binary(binary_t &value) { return put(Json::binary(std::move(value))); }

    bool start_object(std::size_t) { return open(true); }
    bool key(string_t &key)
    {
        m_open[m_depth - 1].key.assign(key);
        return true;
    }
    bool end_object()
    {
        Open &open = m_open[--m_depth];
        Json object(Json::value_t::object);
        fill(object.get_ref<Json::object_t &>(), open.members);
        open.members.clear();
        return put(std::move(object));
    }

    bool start_array(std::size_t) { return open(false); }
    bool end_array() { return put(std::move(m_open[--m_depth].array)); }

    template<class Exception>
    bool parse_error(std::size_t, const std::string &, const Exception &error)
    {
        throw error;
    }

    Json take() { return std::move(m_document); }

private:
    using Member = std::pair<string_t, Json>;

    // An object or array not yet ended. Those deeper than the one being read
    // stay, so that their members' vector is there for the next object at
    // their depth, as big as it had to be.
    struct Open
    {
        bool object = false;
        std::vector<Member> members;
        string_t key;
        Json array;
    };

    bool open(bool object)
    {
        if (m_depth == m_open.size())
            m_open.emplace_back();
        Open &open = m_open[m_depth++];
        open.object = object;
        if (!object)
            open.array = Json(Json::value_t::array);
        return true;
    }

    bool put(Json &&value)
    {
        if (m_depth == 0) {
            m_document = std::move(value);
            return true;
        }
        Open &open = m_open[m_depth - 1];
        if (open.object)
            open.members.emplace_back(string_t(open.key), std::move(value));
        else
            open.array.get_ref<Json::array_t &>().push_back(std::move(value));
        return true;
    }

    // A key given twice keeps its first place and its last value, as the
    // object's own insertion gives it.
    static void fill(Json::object_t &object, std::vector<Member> &members)
    {
        auto &pairs = static_cast<Json::object_t::Container &>(object);
        pairs.reserve(members.size());
        if (!hasRepeatedKey(members)) {
            for (Member &member : members)
                pairs.emplace_back(std::move(member.first), std::move(member.second));
            return;
        }
        for (Member &member : members) {
            if (const auto it = object.find(member.first); it != object.end())
                it->second = std::move(member.second);
            else
                pairs.emplace_back(std::move(member.first), std::move(member.second));
        }
    }

    static bool hasRepeatedKey(const std::vector<Member> &members)
    {
        if (members.size() <= 16) {
            for (size_t i = 1; i < members.size(); ++i)
                for (size_t j = 0; j < i; ++j)
                    if (members[i].first == members[j].first)
                        return true;
            return false;
        }
        std::unordered_set<std::string_view> seen;
        seen.reserve(members.size());
        for (const Member &member : members)
            if (!seen.insert(member.first).second)
                return true;
        return false;
    }

    std::vector<Open> m_open;
    size_t m_depth = 0;
    Json m_document;
};

} // namespace

namespace json {

std::string encode(const Json &value)
{
    return escapeSlashes(dumpStrict(value));
}

QByteArray encodeBytes(const Json &value)
{
    return QByteArray::fromStdString(encode(value));
}

std::string encodeSorted(const Json &value)
{
    // nlohmann::json (not ordered) keeps its objects sorted by key.
    const nlohmann::json sorted = nlohmann::json::parse(dumpStrict(value));
    return escapeSlashes(dumpStrict(sorted));
}

Json parse(std::string_view bytes)
{
    try {
        DocumentBuilder builder;
        Json::sax_parse(bytes.begin(), bytes.end(), &builder);
        return builder.take();
    } catch (const nlohmann::json::exception &e) {
        throw DecodingError(QString::fromUtf8(e.what()));
    }
}

Json parse(const QByteArray &bytes)
{
    return parse(std::string_view(bytes.constData(), size_t(bytes.size())));
}

const Json &require(const Json &object, std::string_view key)
{
    if (!object.is_object())
        throw DecodingError(QStringLiteral("expected an object"));
    auto it = object.find(key);
    if (it == object.end())
        throw DecodingError(QStringLiteral("missing key \"%1\"").arg(QString::fromUtf8(key.data(), qsizetype(key.size()))));
    return *it;
}

void requireObject(const Json &value, std::string_view what)
{
    if (!value.is_object())
        throw DecodingError(QStringLiteral("%1: expected an object").arg(QString::fromUtf8(what.data(), qsizetype(what.size()))));
}

} // namespace json

void to_json(Json &j, const Uuid &u)
{
    j = u.stdText();
}

void from_json(const Json &j, Uuid &u)
{
    if (!j.is_string())
        throw DecodingError(QStringLiteral("expected a UUID string"));
    const auto parsed = Uuid::parse(QString::fromStdString(j.get_ref<const std::string &>()));
    if (!parsed)
        throw DecodingError(QStringLiteral("not a UUID: \"%1\"").arg(QString::fromStdString(j.get_ref<const std::string &>())));
    u = *parsed;
}

void to_json(Json &j, const Date &d)
{
    j = d.referenceSeconds();
}

void from_json(const Json &j, Date &d)
{
    if (!j.is_number())
        throw DecodingError(QStringLiteral("expected a date number"));
    const double s = j.get<double>();
    if (!std::isfinite(s))
        throw DecodingError(QStringLiteral("date out of range"));
    d = Date::fromReferenceSeconds(s);
}

} // namespace corvel
