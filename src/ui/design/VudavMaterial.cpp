/*
 * Maps the three surface levels to raw strings, to numbers and to the colour names a background is
 * painted with. Reading a raw string back tries the strings that writing produces, so the two
 * directions agree. The background look starts from the level's radius, and either accessibility
 * flag then overrides the level's own fill and border.
 */
#include "ui/design/VudavMaterial.h"

namespace corvel::VudavMaterials {

const std::vector<VudavMaterial> &allCases()
{
    static const std::vector<VudavMaterial> all{ VudavMaterial::level1, VudavMaterial::level2, VudavMaterial::flat };
    return all;
}

QString rawValue(VudavMaterial material)
{
    switch (material) {
    case VudavMaterial::level1: return QStringLiteral("level1");
    case VudavMaterial::level2: return QStringLiteral("level2");
    case VudavMaterial::flat: return QStringLiteral("flat");
    }
    return {};
}

std::optional<VudavMaterial> fromRaw(const QString &raw)
{
    // The match is case-sensitive: "Level1" gives nullopt.
    for (const VudavMaterial m : allCases())
        if (rawValue(m) == raw)
            return m;
    return std::nullopt;
}

double cornerRadius(VudavMaterial material)
{
    switch (material) {
    case VudavMaterial::level1: return 10;
    case VudavMaterial::level2: return 8;
    case VudavMaterial::flat: return 6;
    }
    return 0;
}

double tintAlpha(VudavMaterial material)
{
    switch (material) {
    case VudavMaterial::level1: return 0.055;
    case VudavMaterial::level2: return 0.085;
    case VudavMaterial::flat: return 0.04;
    }
    return 0;
}

Surface resolve(VudavMaterial material, bool reduceTransparency)
{
    // The level is carried along even when opaque, but equality ignores it then, so level1 and
    // flat resolve to equal surfaces.
    return reduceTransparency ? Surface{ true, material } : Surface{ false, material };
}

BackgroundLook backgroundLook(VudavMaterial material, bool reduceTransparency, bool increasedContrast)
{
    BackgroundLook look;
    look.radius = cornerRadius(material);
    if (reduceTransparency || increasedContrast) {
        look.fill = QStringLiteral("opaqueCard");
        look.border = QStringLiteral("cardStrokeStrong");
        // Leaves before the switch, so fillOpacity stays 1 and whiteOverlay 0, whatever the level.
        return look;
    }
    switch (material) {
    case VudavMaterial::level1:
        look.fill = QStringLiteral("opaqueCard");
        look.border = QStringLiteral("cardStroke");
        break;
    case VudavMaterial::level2:
        look.fill = QStringLiteral("ground2");
        look.whiteOverlay = tintAlpha(material);
        look.border = QStringLiteral("cardStroke");
        break;
    case VudavMaterial::flat:
        // Deliberately a touch stronger than the level's tint.
        look.fill = QStringLiteral("text");
        look.fillOpacity = 0.045;
        // The border stays empty, so flat has no outline.
        break;
    }
    return look;
}

} // namespace corvel::VudavMaterials
