#pragma once

#include <QString>
#include <QStringList>

// Keyboard mnemonics for a window's captions, given after translation, as each language has
// its own letters.

// Text without its mnemonic marks ("&&" stays as one "&").
QString WithoutMnemonic(QString Text);

// Mnemonics for a set of captions, every caption getting one where the letters allow: each
// caption prefers the first letters of its words, then its other letters, in order; a caption
// that has one already keeps it. A caption takes the first free letter it can; only when none is
// free does it move earlier ones to other letters.
QStringList WithMnemonics(const QStringList &Texts);
