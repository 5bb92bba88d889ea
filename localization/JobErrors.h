#pragma once

#include "imaging/JobError.h"

#include <QString>

// A save's or a print's failure as the print dialog shows it, in the interface language: each
// kind is read from the "VERSION215" section of the language file, the built-in Russian text being
// the default; paths, numbers and the words of others (the print server's, a library's) are kept
// as they are. A failure to read the picture is worded as the dialog words a load's failure.
QString JobErrorForUser(const TJobError &Error);

// A picture's load failure in the interface language ("VERSION300"). The decoders' own account
// of a damaged or unsupported file (which part, which variant) stays in their words after the
// translated kind.
QString PictureErrorForUser(const TLoadError &Error);
