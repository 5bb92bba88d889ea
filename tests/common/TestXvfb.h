#pragma once

#include <QProcess>
#include <QString>

// A private X server on a free display for tests that start the real program, stopped when it
// goes. Display() is empty when Xvfb could not be started.
class TXvfb
{
public:
    TXvfb();
    ~TXvfb();
    TXvfb(const TXvfb &) = delete;
    TXvfb &operator=(const TXvfb &) = delete;
    QString Display() const { return FDisplay; }

private:
    QProcess FServer;
    QString FDisplay;
};
