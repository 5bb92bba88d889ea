#pragma once

#include "platform/SingleInstance.h"

class QWidget;

// The main block's single-instance check: waits (every 500 ms, processing events) until this
// start is the running instance or has handed over to the window with the caption
// CAPTION_WND_SEARCH_FOR_CLOSE. A start that cannot have the lock says why on standard error and
// in the log and runs as an instance of its own (Unavailable).
TInstanceAttempt SingleInstanceCheck(TSingleInstance &Instance);

// The activation token the desktop gave this start (XDG_ACTIVATION_TOKEN), empty without one.
// A second start passes it on, so the running window may come to the front on Wayland.
QString ActivationTokenOfThisStart();

// Lets the next activation request of a window present Token. Qt's Wayland platform spends the
// token it finds in XDG_ACTIVATION_TOKEN on the next request; other platforms have no use for it.
void OfferActivationToken(const QString &Token);

// The running instance's window exists: from now on second starts find it by its caption.
void PublishMainWindow(TSingleInstance &Instance, const QWidget &Window);
