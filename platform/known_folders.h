#pragma once
// Per-user folders of the XDG base directory layout, resolved on every call.
#include <boost/filesystem/path.hpp>

namespace hv::platform {
// $HOME, or the home folder of the user's account entry; empty when neither is known.
boost::filesystem::path HomeFolder();
// ${XDG_CONFIG_HOME:-~/.config}
boost::filesystem::path UserConfigFolder();
// ${XDG_STATE_HOME:-~/.local/state}: stands in for the shared program data folder.
boost::filesystem::path ProgramDataFolder();
} // namespace hv::platform
