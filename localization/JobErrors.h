#pragma once

#include <QString>

// The sheet writers and the print output word their failures in English for the headless export
// command and the log, and they know nothing of language files. The print dialog shows those
// failures through here, in the interface language: each known wording (a whole message, the
// reason inside it, or the system's text for an error number) is read from the "VERSION215"
// section of the language file, the built-in Russian text being the default; paths and numbers
// are kept. A text that is none of them comes back as it is.
QString JobErrorForUser(const QString &Error);
