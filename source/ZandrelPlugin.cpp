// ZandrelPlugin.cpp: the host's plugin base class, which each module defines
// and exports itself. The defaulted members give exactly the share semantics
// the host expects: copies take shares, moves take over the handles, and the
// destructor releases hostGameWrapper, then hostCvarManager.
#include "ZandrelPlugin.h"

namespace Zandrel::Plugin {

ZandrelPlugin::ZandrelPlugin() = default;
ZandrelPlugin::ZandrelPlugin(const ZandrelPlugin& other) = default;
ZandrelPlugin::ZandrelPlugin(ZandrelPlugin&& other) noexcept = default;
ZandrelPlugin& ZandrelPlugin::operator=(const ZandrelPlugin& other) = default;
ZandrelPlugin& ZandrelPlugin::operator=(ZandrelPlugin&& other) noexcept = default;
ZandrelPlugin::~ZandrelPlugin() = default;

void ZandrelPlugin::onLoad() {}
void ZandrelPlugin::onUnload() {}

} // namespace Zandrel::Plugin
