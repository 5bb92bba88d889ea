#pragma once

#include "platform/SingleInstance.h"

class QWidget;

// The main block's single-instance check: waits (every 500 ms, processing events) until this
// start is the running instance or has handed over to the window with the caption
// CAPTION_WND_SEARCH_FOR_CLOSE. A start that cannot have the lock says why on standard error and
// in the log and runs as an instance of its own (Unavailable).
TInstanceAttempt SingleInstanceCheck(TSingleInstance &Instance);

// The running instance's window exists: from now on second starts find it by its caption.
void PublishMainWindow(TSingleInstance &Instance, const QWidget &Window);
