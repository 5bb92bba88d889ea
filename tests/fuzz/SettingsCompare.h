#pragma once

// Two settings stores compared value by value, for the targets that read back what was written.

#include "FuzzSupport.h"

#include "platform/SettingsFile.h"

// Empty when A and B hold the same keys and values in the same order (values of the same name in
// a key folded together, as their first use does); else the first difference.
inline QString StoreDifference(TStore A, TStore B)
{
    for (TStore *store : {&A, &B})
        for (TStoreKey &key : store->Keys)
            key.Normalise();
    if (A.Keys.size() != B.Keys.size())
        return QStringLiteral("%1 keys against %2").arg(A.Keys.size()).arg(B.Keys.size());
    for (qsizetype k = 0; k < A.Keys.size(); ++k) {
        const TStoreKey &a = A.Keys[k];
        const TStoreKey &b = B.Keys[k];
        if (a.Path != b.Path)
            return QStringLiteral("key %1: [%2] against [%3]").arg(k).arg(FuzzEscaped(a.Path), FuzzEscaped(b.Path));
        if (a.Values.size() != b.Values.size())
            return QStringLiteral("[%1]: %2 values against %3").arg(FuzzEscaped(a.Path)).arg(a.Values.size()).arg(b.Values.size());
        for (qsizetype v = 0; v < a.Values.size(); ++v) {
            const TStoreValue &x = a.Values[v];
            const TStoreValue &y = b.Values[v];
            if (x.Name != y.Name || x.Type != y.Type || x.Integer != y.Integer || x.Text != y.Text)
                return QStringLiteral("[%1] value %2: \"%3\" type %4 %5 \"%6\" against \"%7\" type %8 %9 \"%10\"")
                    .arg(FuzzEscaped(a.Path))
                    .arg(v)
                    .arg(FuzzEscaped(x.Name))
                    .arg(int(x.Type))
                    .arg(x.Integer)
                    .arg(FuzzEscaped(x.Text))
                    .arg(FuzzEscaped(y.Name))
                    .arg(int(y.Type))
                    .arg(y.Integer)
                    .arg(FuzzEscaped(y.Text));
        }
    }
    return QString();
}
