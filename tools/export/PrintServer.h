#pragma once

#include <QString>

// Where the print spooler (CUPS) is asked for printers, found as its client library finds it:
// $CUPS_SERVER, then ServerName in ~/.cups/client.conf and /etc/cups/client.conf, then the
// local domain socket, then localhost:631. Used to say why no printer could be found.
struct TPrintServer
{
    QString Address;        // a socket path, or host:port
    bool Reachable = false; // something accepted a connection there
};

TPrintServer ProbePrintServer(int TimeoutMs = 2000);
