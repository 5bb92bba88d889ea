// The print dialog keeps its form to itself: tests reach its controls by their object names,
// the names the form and the language files give them.
#pragma once

#include <gtest/gtest.h>

#include <QObject>
#include <QString>

#include <cstdlib>
#include <memory>

// The child of Owner called Name, of type T. A name that is not there (or not a T) is a fault of
// the test itself: it is reported and the test program ends rather than crash on a null.
template <typename T>
T *Find(const QObject *Owner, const char *Name)
{
    T *found = Owner ? Owner->findChild<T *>(QString::fromLatin1(Name)) : nullptr;
    if (!found) {
        ADD_FAILURE() << "no control called " << Name << " of the expected type";
        std::abort();
    }
    return found;
}

template <typename T>
T *Find(const QObject &Owner, const char *Name)
{
    return Find<T>(&Owner, Name);
}

template <typename T, typename Owned>
T *Find(const std::unique_ptr<Owned> &Owner, const char *Name)
{
    return Find<T>(Owner.get(), Name);
}
