#pragma once

#include <QtCore/QString>

#include <optional>
#include <vector>

namespace corvel {

// The three surface levels; in this order.
enum class VudavMaterial { level1, level2, flat };

namespace VudavMaterials {

const std::vector<VudavMaterial> &allCases();
QString rawValue(VudavMaterial material);
// Exactly "level1", "level2" or "flat".
std::optional<VudavMaterial> fromRaw(const QString &raw);
double cornerRadius(VudavMaterial material);
double tintAlpha(VudavMaterial material);

struct Surface
{
    bool opaque = false;
    // Meaningful only when not opaque.
    VudavMaterial material = VudavMaterial::level1;
    bool operator==(const Surface &other) const { return opaque == other.opaque && (opaque || material == other.material); }
};
Surface resolve(VudavMaterial material, bool reduceTransparency);

/**
 * What a material background paints, as colour names of the VudavTheme
 * singleton: a rounded rectangle filled with `fill` at `fillOpacity`, then
 * white at `whiteOverlay` (0: none), then a 1-point inside border in `border`
 * (empty: none). There is no blur on this desktop: every level is a fill.
 */
struct BackgroundLook
{
    double radius = 0;
    QString fill;
    double fillOpacity = 1;
    double whiteOverlay = 0;
    QString border;
};
// Reduce Transparency and Increase Contrast both make every level an opaque
// card with the strong border, keeping its radius.
BackgroundLook backgroundLook(VudavMaterial material, bool reduceTransparency, bool increasedContrast);

} // namespace VudavMaterials

} // namespace corvel
