#include "core/cli/ProviderAuthState.h"
#include "core/util/Errors.h"

#include <gtest/gtest.h>

using namespace corvel;

TEST(ProviderAuthStateTest, ReadsOnlyTheProviderEntry)
{
    using K = MuseAccountKind::Kind;
    const std::tuple<const char *, bool, K> cases[] = {
        { R"({"providers":{"meta":{}}})", true, K::signedIn },
        { R"({"providers":{"meta":"x"}})", false, K::signedOut },
        { R"({"providers":{"meta":[1]}})", false, K::signedOut },
        { R"({"providers":{"other":{}}})", false, K::signedOut },
        { R"({"providers":[]})", false, K::signedOut },
        { R"([1,2])", false, K::signedOut },
        { R"({"providers":{"meta":{"mechanism":"API_KEY","user_email":"a@b"}}})", true, K::apiKey },
        { R"({"providers":{"meta":{"mechanism":"oauth-key"}}})", true, K::apiKey },
        { R"({"providers":{"meta":{"mechanism":"monkeys"}}})", true, K::apiKey },
        { R"({"providers":{"meta":{"mechanism":"device_code"}}})", true, K::browser },
    };
    for (const auto &[json, loggedIn, kind] : cases) {
        const ProviderAuthState state = ProviderAuthState::parse(json);
        EXPECT_EQ(state.loggedIn, loggedIn) << json;
        EXPECT_EQ(MuseAccountKind::from(state).kind, kind) << json;
    }
    const auto named = ProviderAuthState::parse(
            R"({"providers":{"meta":{"user_email":"ada@example.org","user_full_name":"","mechanism":"browser","token":"t"}}})");
    EXPECT_EQ(MuseAccountKind::from(named).summary(), QStringLiteral("Signed in with Meta as ada@example.org."));
    EXPECT_EQ(ProviderAuthState::parse(R"({"providers":{"meta":{"user_email":5}}})").email, std::nullopt);

    for (const char *bad : { "", "\"text\"", "42", "{" })
        EXPECT_THROW(ProviderAuthState::parse(bad), DecodingError) << bad;

    ProviderAuthState unreadable;
    unreadable.unreadableCause = QStringLiteral("broken");
    EXPECT_EQ(unreadable.status(), ProviderAuthState::Status::unknown);
    const MuseAccountKind unknown = MuseAccountKind::from(unreadable);
    EXPECT_FALSE(unknown.isSignedIn());
    EXPECT_EQ(unknown.billingNote(), std::nullopt);
}
