// Peers that misbehave below HTTP, on raw POSIX sockets.
#include "net/http.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "support/temp_tree.hpp"

namespace {

using testing_support::TempTree;

// Reads from `fd` until `data` holds a request head and `bodyBytes` bytes after it; false on EOF.
bool ReadRequest(int fd, std::string& data, std::size_t bodyBytes) {
    char buffer[65536];
    for (;;) {
        const auto end = data.find("\r\n\r\n");
        if (end != std::string::npos && data.size() >= end + 4 + bodyBytes) return true;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return false;
        data.append(buffer, static_cast<std::size_t>(got));
    }
}

// A listening socket on a free loopback port, for peers that misbehave below HTTP; -1 on failure.
int LoopbackListener(std::string& url) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener);
        return -1;
    }
    url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/blob";
    return listener;
}

TEST(Http, ABodyWaitingInTheSendersBuffersIsNotToldSent) {
    // A peer that takes nothing for a while: the bytes it has not read are not on their way to it, so
    // the body is not sent yet, however much of it the kernel would hold.
    std::string url;
    const int listener = LoopbackListener(url);
    ASSERT_GE(listener, 0);

    TempTree tree;
    const std::string body(1500000, 'z');
    const auto path = tree.File("held.bin", body);
    std::atomic<bool> reading{false};
    std::atomic<bool> toldWhileHeld{false};
    std::thread peer([&] {
        const int connection = ::accept(listener, nullptr, nullptr);
        if (connection < 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        reading = true;
        std::string data;
        if (ReadRequest(connection, data, body.size())) {
            const char* reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
            (void)::send(connection, reply, std::strlen(reply), MSG_NOSIGNAL);
        }
        ::close(connection);
    });
    net::Request request;
    request.method = "PUT";
    request.url = url;
    request.bodyFile = path;
    int told = 0;
    request.onBodySent = [&] {
        ++told;
        if (!reading.load()) toldWhileHeld = true;
    };
    auto response = net::Send(request);
    net::CloseThreadConnections();
    peer.join();
    ::close(listener);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(told, 1);
    EXPECT_FALSE(toldWhileHeld.load());
}

TEST(Http, ABodyCutByADeadReusedConnectionIsSentAgainWhole) {
    // A keep-alive peer that answers one PUT, then takes the next whole body and resets the connection
    // without a reply, as a server that closed the idle connection does. libcurl then sends the request
    // again on a fresh connection and must rewind the body to its start. (A reset in the middle of the
    // body may instead fail the send, by timing; that is left to the callers' retries.)
    std::string url;
    const int listener = LoopbackListener(url);
    ASSERT_GE(listener, 0);

    TempTree tree;
    const std::string first(1000, 'a');
    std::string second(8u << 20, 'b');
    for (std::size_t i = 0; i < second.size(); i += 4096) second[i] = static_cast<char>('0' + (i / 4096) % 10);
    const auto firstPath = tree.File("first.bin", first);
    const auto secondPath = tree.File("second.bin", second);

    std::string received;
    std::thread peer([&] {
        const char* reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        const int kept = ::accept(listener, nullptr, nullptr);
        std::string data;
        if (kept < 0 || !ReadRequest(kept, data, first.size())) return;
        (void)::send(kept, reply, std::strlen(reply), MSG_NOSIGNAL);
        data.clear();
        (void)ReadRequest(kept, data, second.size());
        const linger reset{1, 0};
        (void)::setsockopt(kept, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(kept);
        // Never wait for ever: a client that gave up does not come back.
        pollfd waiting{listener, POLLIN, 0};
        if (::poll(&waiting, 1, 30000) != 1) return;
        const int fresh = ::accept(listener, nullptr, nullptr);
        data.clear();
        if (fresh < 0 || !ReadRequest(fresh, data, second.size())) return;
        received = data.substr(data.find("\r\n\r\n") + 4);
        (void)::send(fresh, reply, std::strlen(reply), MSG_NOSIGNAL);
        ::close(fresh);
    });

    auto put = [&](const std::string& path) {
        net::Request request;
        request.method = "PUT";
        request.url = url;
        request.bodyFile = path;
        return net::Send(request);
    };
    auto one = put(firstPath);
    auto two = put(secondPath);
    net::CloseThreadConnections();
    peer.join();
    ::close(listener);
    ASSERT_TRUE(one) << one.error().message;
    ASSERT_TRUE(two) << two.error().message;
    EXPECT_EQ(two->status, 200);
    EXPECT_TRUE(received == second) << "received " << received.size() << " bytes";
}

}  // namespace
