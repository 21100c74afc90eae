#pragma once
// The socket on which a JACK 2 server takes requests, named as libjack names it: jack_<server>_<uid>_0
// in /dev/shm, the uid being 0 for a server shared by every user (JACK_PROMISCUOUS_SERVER). Whether a
// server still runs is read from it, never asked of libjack: once a server has gone, libjack's own
// calls can block for good. Without a name: the server libjack's clients of this process look for
// (JACK_DEFAULT_SERVER, else "default").
#include <cstdlib>
#include <string>
#include <string_view>

#include <unistd.h>

namespace veltrane {

inline std::string jackServerSocket(std::string_view server = {})
{
    if (server.empty()) {
        const char* name = std::getenv("JACK_DEFAULT_SERVER");
        server = name && *name ? name : "default";
    }
    const bool promiscuous = std::getenv("JACK_PROMISCUOUS_SERVER") != nullptr;
    return "/dev/shm/jack_" + std::string(server) + "_" + std::to_string(promiscuous ? 0 : getuid()) + "_0";
}

} // namespace veltrane
