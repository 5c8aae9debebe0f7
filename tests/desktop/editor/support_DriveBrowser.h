#pragma once

// The person's browser in the Drive sign-in tests: fetches the consent page
// of the fake Drive service (which answers with a redirect) and follows that
// redirect to the sign-in window's loopback listener.

#include "HttpClient.h"

#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <thread>

// The redirect is changed by Edit first. Runs on its own thread: the
// listener answers on the GUI one.
class TTestBrowser {
public:
    std::function<QString(const QString& location)> Edit;
    std::atomic<int> Opened{0};
    std::atomic<bool> Done{false};
    QString Location;     // what the service redirected to
    long Answer = 0;      // the listener's status
    QUrl AuthUrl;

    std::function<bool(const QUrl&)> Seam()
    {
        return [this](const QUrl& url) {
            ++Opened;
            AuthUrl = url;
            Join();
            Done = false;
            FThread = std::thread([this, url] {
                try {
                    THttpSession http;
                    THttpRequest r;
                    r.Url = url.toString(QUrl::FullyEncoded).toStdString();
                    const THttpResponse a = http.Perform(r);
                    Location = QString::fromStdString(a.Header("location"));
                    THttpSession back;
                    r.Url = (Edit ? Edit(Location) : Location).toStdString();
                    Answer = back.Perform(r).Code;
                } catch (const std::exception&) {
                    Answer = -1;
                }
                Done = true;
            });
            return true;
        };
    }
    void Join()
    {
        if (FThread.joinable()) FThread.join();
    }
    ~TTestBrowser() { Join(); }

private:
    std::thread FThread;
};
