#include "FakeMuse.h"

#include "agent/MSPClient.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

TEST(MSPClientHost, HandshakeModelListAndShutdown)
{
    FakeMuse fake;
    MSPClient client(fake.options());
    const InitializeInfo info = await(client.connect());
    EXPECT_EQ(info.serverName, QStringLiteral("muse"));
    EXPECT_EQ(info.serverVersion, QStringLiteral("1.0.0"));
    EXPECT_EQ(info.grantedCapabilities, QStringList{ QStringLiteral("userInputDialogs") });
    ASSERT_TRUE(client.hostProcessIdentifier());

    const ModelList models = await(client.modelList());
    ASSERT_EQ(models.models.size(), 2);
    EXPECT_EQ(models.models[0].modelId, QStringLiteral("muse-large"));
    EXPECT_TRUE(models.models[0].isDefault);

    await(client.shutdown());
    EXPECT_TRUE(client.isTransportDead());
    EXPECT_FALSE(client.hostProcessIdentifier());

    const QList<Json> sent = fake.receivedMessages();
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent[0]["id"], 1);
    EXPECT_EQ(sent[0]["method"], "initialize");
    EXPECT_EQ(sent[0]["params"]["clientInfo"]["name"], "corvel");
    EXPECT_EQ(sent[0]["params"]["capabilities"]["userInputDialogs"], true);
    EXPECT_EQ(sent[1]["method"], "initialized");
    EXPECT_FALSE(sent[1].contains("params"));
    EXPECT_FALSE(sent[1].contains("id"));
    EXPECT_EQ(sent[2]["id"], 2);
    EXPECT_EQ(sent[2]["params"], Json::object());
}
