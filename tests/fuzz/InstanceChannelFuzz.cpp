// What a peer on the single-instance channel can send: read by the running instance (requests)
// and by a second start (the answer), in pieces of any size as the socket hands them over. Read
// in pieces, the requests (and the activation tokens they carry) must be those of the whole text
// read at once; and the answer that the running instance gives for a caption, and the line a
// second start sends for an activation token, must give that text back.
//
// The input's first byte says where the pieces end; the rest is what the peer sends.
#include "FuzzSupport.h"

#include "platform/SingleInstance.h"

namespace {

QString Requests(const QList<TChannelRequests::TRequest> &List)
{
    QString text;
    for (const TChannelRequests::TRequest r : List)
        text += QString::number(int(r));
    return text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *Argc, char ***Argv)
{
    FuzzInitialize(Argc, Argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    if (Size < 1)
        return 0;
    const qsizetype piece = 1 + Data[0] * 16;
    const QByteArray sent(reinterpret_cast<const char *>(Data + 1), qsizetype(Size - 1));

    TChannelRequests whole;
    QList<TChannelRequests::TRequest> wholeRequests;
    QStringList wholeTokens;
    const bool wholeKept = whole.Take(sent, wholeRequests, &wholeTokens);
    FUZZ_CHECK(wholeRequests.size() <= sent.count('\n'), Requests(wholeRequests));
    FUZZ_CHECK(wholeTokens.size() == wholeRequests.count(TChannelRequests::rqActivate), Requests(wholeRequests));

    TChannelRequests pieces;
    QList<TChannelRequests::TRequest> pieceRequests;
    QStringList pieceTokens;
    bool kept = true;
    for (qsizetype at = 0; at < sent.size() && kept; at += piece)
        kept = pieces.Take(sent.mid(at, piece), pieceRequests, &pieceTokens);
    // A peer that is dropped loses what it sent after the long line; up to it, both agree.
    if (wholeKept && kept) {
        FUZZ_CHECK(pieceRequests == wholeRequests, Requests(pieceRequests) + QStringLiteral(" / ") + Requests(wholeRequests));
        FUZZ_CHECK(pieceTokens == wholeTokens, FuzzEscaped(pieceTokens.join(QLatin1Char('|'))));
    }

    TChannelAnswer answer;
    bool done = false;
    for (qsizetype at = 0; at < sent.size() && !done; at += piece)
        done = answer.Take(sent.mid(at, piece));
    FUZZ_CHECK(!answer.Answered() || done, answer.Caption());

    // Any caption, read as UTF-16 from the input, goes over the channel and back whole. Captions
    // are text the program holds: valid Unicode (files are decoded so), so lone surrogates are
    // taken as the replacement character they would have become.
    QString caption(reinterpret_cast<const QChar *>(sent.constData()), sent.size() / 2);
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i].isHighSurrogate() && i + 1 < caption.size() && caption[i + 1].isLowSurrogate())
            ++i;
        else if (caption[i].isSurrogate())
            caption[i] = QChar::ReplacementCharacter;
    }
    const QByteArray line = CaptionAnswerLine(caption);
    FUZZ_CHECK(line.indexOf('\n') == line.size() - 1, FuzzEscaped(caption));
    TChannelAnswer back;
    bool backDone = false;
    for (qsizetype at = 0; at < line.size() && !backDone; at += piece)
        backDone = back.Take(line.mid(at, piece));
    FUZZ_CHECK(backDone && back.Answered(), FuzzEscaped(caption));
    FUZZ_CHECK(back.Caption() == caption, FuzzEscaped(back.Caption()) + QStringLiteral(" / ") + FuzzEscaped(caption));

    // Any activation token goes over as one line and comes back whole (an empty one means none).
    const QByteArray tokenLine = ActivationTokenLine(caption);
    FUZZ_CHECK(tokenLine.indexOf('\n') == tokenLine.size() - 1, FuzzEscaped(caption));
    TChannelRequests tokenReader;
    QList<TChannelRequests::TRequest> tokenRequests;
    QStringList tokens;
    for (qsizetype at = 0; at < tokenLine.size(); at += piece)
        tokenReader.Take(tokenLine.mid(at, piece), tokenRequests, &tokens);
    if (caption.isEmpty())
        FUZZ_CHECK(tokens.isEmpty() && tokenRequests.isEmpty(), Requests(tokenRequests));
    else if (tokenLine.size() <= 4096)
        FUZZ_CHECK(tokens == QStringList{caption}, FuzzEscaped(tokens.join(QLatin1Char('|'))) + QStringLiteral(" / ") + FuzzEscaped(caption));
    return 0;
}
