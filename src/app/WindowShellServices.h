#pragma once

#include "ui/shell/VudavShellModel.h"

namespace corvel {

class CorvelModel;

// What the window gives its shell: the command registry's texts and
// availability for the palette, the file manager and the model's operations
// the menu commands run.
VudavShellModel::Services windowShellServices(CorvelModel &model);

// The palette's texts and availability, from the command registry.
VudavPalette::Catalog workspacePaletteCatalog(const CorvelModel &model);

} // namespace corvel
