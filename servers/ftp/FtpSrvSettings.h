#pragma once

#include <string>
#include <unistd.h>

// What one InitServer took from the published settings; immutable, shared by
// the listener and every connection made afterwards, so that a dialog writing
// the settings meanwhile changes nothing under a running connection.
struct TFtpSrvSettings {
    std::string Address;
    int Port = 21;
    int DataPort = 20;
    int MaxCon = 32;        // 0 in the settings means this cap
    int MaxPerAddress = 8;
    int MaxWaiting = 16;    // sessions not yet logged in
    bool AnonymousLogin = false;
    bool AnonymousCheck = true;
    bool Compressor = false;
    int SecType = 0;        // 0 none, 1 implicit, 2 explicit optional, 3 explicit required
    std::string Username;
    std::string Password;   // plain; empty never logs in
    std::string HomeDir;
    int HomeFd = -1;        // the home folder, opened once; every path starts here
    bool AllowRead = true;
    bool AllowWrite = true;
    int PasvPortFrom = 0;
    int PasvPortTo = 0;
    int IdleTimeoutMs = 300000;
    int LoginTimeoutMs = 45000;  // from connect to a successful login, not renewed by commands
    int LoginDelayMs = 1000;
    int MaxLoginFailures = 3;

    TFtpSrvSettings() = default;
    TFtpSrvSettings(const TFtpSrvSettings&) = delete;
    TFtpSrvSettings& operator=(const TFtpSrvSettings&) = delete;
    ~TFtpSrvSettings()
    {
        if (HomeFd >= 0) ::close(HomeFd);
    }
};
