#include "print_dialog/Mnemonics.h"

#include <functional>
#include <map>
#include <set>
#include <vector>

QString WithoutMnemonic(QString Text)
{
    Text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    Text.remove(QLatin1Char('&'));
    Text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return Text;
}

// Letters go to captions as in a bipartite matching: a caption that finds every letter taken
// moves earlier captions to other letters along an augmenting path.
QStringList WithMnemonics(const QStringList &Texts)
{
    const qsizetype n = Texts.size();
    std::vector<std::vector<qsizetype>> choices(static_cast<size_t>(n)); // positions, preferred first
    std::vector<int> fixed(size_t(n), -1);                  // a position already marked, or -1
    for (qsizetype t = 0; t < n; ++t) {
        const QString &text = Texts.at(t);
        for (qsizetype i = 0; i + 1 < text.size(); ++i)
            if (text.at(i) == QLatin1Char('&')) {
                if (text.at(i + 1) != QLatin1Char('&')) {
                    fixed[size_t(t)] = int(i + 1);
                    break;
                }
                ++i;
            }
        std::vector<qsizetype> initials, others;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (!text.at(i).isLetterOrNumber())
                continue;
            const bool initial = i == 0 || !text.at(i - 1).isLetterOrNumber();
            (initial ? initials : others).push_back(i);
        }
        initials.insert(initials.end(), others.begin(), others.end());
        choices[size_t(t)] = initials;
    }
    std::map<QChar, qsizetype> owner;                        // letter -> caption holding it
    std::vector<qsizetype> chosen(size_t(n), -1);
    for (qsizetype t = 0; t < n; ++t)
        if (fixed[size_t(t)] >= 0)
            owner[Texts.at(t).at(fixed[size_t(t)]).toLower()] = t;
    std::function<bool(qsizetype, std::set<QChar> &)> assign = [&](qsizetype t, std::set<QChar> &seen) {
        for (qsizetype position : choices[size_t(t)]) {
            const QChar letter = Texts.at(t).at(position).toLower();
            if (seen.count(letter))
                continue;
            seen.insert(letter);
            const auto held = owner.find(letter);
            if (held != owner.end() && (fixed[size_t(held->second)] >= 0 || !assign(held->second, seen)))
                continue;
            owner[letter] = t;
            chosen[size_t(t)] = position;
            return true;
        }
        return false;
    };
    for (qsizetype t = 0; t < n; ++t) {
        if (fixed[size_t(t)] >= 0)
            continue;
        // A free letter first: a later caption never takes the letter of an earlier one that
        // it could do without ("Save layout as..." keeps its S against "Spacing").
        bool placed = false;
        for (qsizetype position : choices[size_t(t)]) {
            const QChar letter = Texts.at(t).at(position).toLower();
            if (owner.count(letter) == 0) {
                owner[letter] = t;
                chosen[size_t(t)] = position;
                placed = true;
                break;
            }
        }
        if (!placed) {
            std::set<QChar> seen;
            assign(t, seen);
        }
    }
    QStringList result;
    for (qsizetype t = 0; t < n; ++t) {
        QString text = Texts.at(t);
        if (fixed[size_t(t)] < 0 && chosen[size_t(t)] >= 0)
            text.insert(chosen[size_t(t)], QLatin1Char('&'));
        result << text;
    }
    return result;
}
