#pragma once

#include <QProcess>
#include <QString>

// A private X server on a free display for tests that start the real program, stopped when it
// goes. Screen is its screen as Xvfb takes it (width x height x depth). Display() is empty when
// Xvfb could not be started.
class TXvfb
{
public:
    explicit TXvfb(const QString &Screen = QStringLiteral("1280x1024x24"));
    ~TXvfb();
    TXvfb(const TXvfb &) = delete;
    TXvfb &operator=(const TXvfb &) = delete;
    QString Display() const { return FDisplay; }

private:
    QProcess FServer;
    QString FDisplay;
};
