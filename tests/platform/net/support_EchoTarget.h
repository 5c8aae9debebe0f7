#pragma once

#include "Socket.h"

#include <atomic>
#include <string>
#include <thread>

// A loopback TCP server that answers every connection with a greeting and
// then echoes what it receives, until the object goes.
class TEchoTarget {
public:
    explicit TEchoTarget(std::string greeting = "hello\n");
    ~TEchoTarget();
    int Port() const { return FPort; }
    int Accepted() const { return FAccepted.load(); }

private:
    net::TSocket FListener;
    int FPort = 0;
    std::string FGreeting;
    std::atomic<bool> FStop{false};
    std::atomic<int> FAccepted{0};
    std::thread FThread;
};

// Reads until n bytes came or the deadline passed.
std::string ReadSome(net::TSocket& s, size_t n, int ms = 10000);
void WriteAll(net::TSocket& s, const std::string& data);
