#pragma once

#include <QtCore/QString>

#include <optional>

namespace corvel::MCPToolNaming {

// The known service a connector id belongs to: the first of "linear",
// "github", "cloudflare", "sentry", "gitlab" that equals the id or that the id
// begins with followed by "-". Exact and case-sensitive.
std::optional<QString> service(const QString &connectorID);
// The rest of the id after its service and one "-"; absent without a
// service, for the bare service name, or when nothing follows.
std::optional<QString> account(const QString &connectorID);
// "Linear", "GitHub", "Cloudflare", "Sentry", "GitLab"; other texts unchanged.
QString serviceTitle(const QString &service);

} // namespace corvel::MCPToolNaming
