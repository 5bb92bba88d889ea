// What a peer on the single-instance channel can send: read by the running instance (requests)
// and by a second start (the answer), in pieces of any size as the socket hands them over. Read
// in pieces, the requests (and the activation tokens they carry) must be those of the whole text
// read at once; and the answer that the running instance gives for a caption, and the line a
// second start sends for an activation token, and the open requests it sends for any files,
// must give that text back.
//
// The input's first byte says where the pieces end; the rest is what the peer sends.
#include "FuzzSupport.h"

#include "platform/SingleInstance.h"

#include <QFile>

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
    QList<QStringList> wholeFiles;
    const bool wholeKept = whole.Take(sent, wholeRequests, &wholeTokens, &wholeFiles);
    FUZZ_CHECK(wholeRequests.size() <= sent.count('\n'), Requests(wholeRequests));
    FUZZ_CHECK(wholeTokens.size() == wholeRequests.count(TChannelRequests::rqActivate), Requests(wholeRequests));
    FUZZ_CHECK(wholeFiles.size() == wholeRequests.count(TChannelRequests::rqOpen), Requests(wholeRequests));
    // What an open request hands on: absolute paths, within the limits, never an empty list.
    for (const QStringList &files : wholeFiles) {
        FUZZ_CHECK(!files.isEmpty() && files.size() <= MaxOpenFiles, QString::number(files.size()));
        for (const QString &file : files)
            FUZZ_CHECK(file.startsWith(QLatin1Char('/')) && QFile::encodeName(file).size() <= MaxOpenFileNameBytes
                           && !file.contains(QChar(0)),
                       FuzzEscaped(file));
    }

    TChannelRequests pieces;
    QList<TChannelRequests::TRequest> pieceRequests;
    QStringList pieceTokens;
    QList<QStringList> pieceFiles;
    bool kept = true;
    for (qsizetype at = 0; at < sent.size() && kept; at += piece)
        kept = pieces.Take(sent.mid(at, piece), pieceRequests, &pieceTokens, &pieceFiles);
    // A dropped peer stays dropped.
    if (!kept)
        FUZZ_CHECK(!pieces.Take(QByteArray("restore\n"), pieceRequests, &pieceTokens, &pieceFiles), QString());
    // A peer that is dropped loses what it sent after the long line; up to it, both agree.
    if (wholeKept && kept) {
        FUZZ_CHECK(pieceRequests == wholeRequests, Requests(pieceRequests) + QStringLiteral(" / ") + Requests(wholeRequests));
        FUZZ_CHECK(pieceTokens == wholeTokens, FuzzEscaped(pieceTokens.join(QLatin1Char('|'))));
        FUZZ_CHECK(pieceFiles == wholeFiles, QString::number(pieceFiles.size()) + QStringLiteral(" / ")
                                                 + QString::number(wholeFiles.size()));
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

    // Any files (the text cut at U+0001, each made absolute; a path holds no zero byte) go over
    // in open requests and come back whole, in order, in requests of at most MaxOpenFiles.
    QStringList files;
    for (QString file : caption.split(QChar(1))) {
        file.remove(QChar(0));
        file.prepend(QLatin1Char('/'));
        if (QFile::encodeName(file).size() <= MaxOpenFileNameBytes)
            files << file;
    }
    const QByteArray openLines = OpenRequestLines(files);
    TChannelRequests openReader;
    QList<TChannelRequests::TRequest> openRequests;
    QList<QStringList> opened;
    bool openKept = true;
    for (qsizetype at = 0; at < openLines.size() && openKept; at += piece)
        openKept = openReader.Take(openLines.mid(at, piece), openRequests, nullptr, &opened);
    FUZZ_CHECK(openKept, FuzzEscaped(files.join(QLatin1Char('|'))));
    QStringList filesBack;
    for (const QStringList &request : opened) {
        FUZZ_CHECK(!request.isEmpty() && request.size() <= MaxOpenFiles, QString::number(request.size()));
        filesBack << request;
    }
    FUZZ_CHECK(filesBack == files,
               FuzzEscaped(filesBack.join(QLatin1Char('|'))) + QStringLiteral(" / ") + FuzzEscaped(files.join(QLatin1Char('|'))));
    return 0;
}
