#pragma once

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>

// The diagnostic log: when the host product has switched it on (the value "WriteLogDll" under its
// settings key), every WriteLog call appends one time-stamped line to the day's file
// "_log_<d>.<m>.<yyyy>.txt" in the per-user data folder. Each line is a complete open, append and
// close, so nothing is lost when the process ends abruptly.

// Set once by LogsInitialization and never changed afterwards.
extern bool LogEnabled;

// Whether "WriteLogDll" exists under HKEY_CURRENT_USER\Software\Orvo Software\<ProductName>.
bool IsLogEnabled();

// Appends one line when logging is on; does nothing otherwise. Never throws.
void WriteLog(const QString &Message);

// "5.3.2024": day, month and full year without leading zeros.
QString FormatLogDate(const QDate &Date);
// The line's stamp in the locale's short date and long time format (no time at exactly midnight).
QString FormatLogStamp(const QDateTime &Moment, const QLocale &Locale);
// The full path of the log file for Date; empty when there is no per-user data folder at all.
QString LogFileName(const QDate &Date);

// Start-up step: reads the switch and writes "Initialization Logs". Shut-down step: nothing to do.
void LogsInitialization();
void LogsFinalization();
