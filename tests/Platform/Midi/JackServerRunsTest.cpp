// Whether a JACK server runs, read from its request socket: one that died leaves the socket behind,
// and opening a client on it still has libjack set up its shared files, which a server leaving at
// that moment removes under it (libjack then prints its database's complaint).

#include "Platform/Audio/JackServerSocket.h"
#include "Platform/Midi/MidiSystem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace veltrane;

int boundSocket(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(JackServerRuns, OnlyASocketThatTakesConnections)
{
    const std::string name = "veltrane-runs-" + std::to_string(getpid());
    const char* before = std::getenv("JACK_DEFAULT_SERVER");
    const std::string saved = before ? before : "";
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    const std::string path = jackServerSocket();
    std::filesystem::remove(path);

    EXPECT_FALSE(midisystem::jackServerRuns()) << "no socket";
    const int fd = boundSocket(path);
    ASSERT_GE(fd, 0) << path;
    EXPECT_FALSE(midisystem::jackServerRuns()) << "a socket nobody listens on (a server that died)";
    ASSERT_EQ(listen(fd, 4), 0);
    EXPECT_TRUE(midisystem::jackServerRuns()) << "a socket a server listens on";
    close(fd);
    std::filesystem::remove(path);

    if (before)
        setenv("JACK_DEFAULT_SERVER", saved.c_str(), 1);
    else
        unsetenv("JACK_DEFAULT_SERVER");
}

} // namespace
