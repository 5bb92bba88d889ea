// DICOM through GDCM: the first frame, 8- or 16-bit grey (through the file's own window when it
// has one, else the frame's range) or RGB, uncompressed or in 8-bit JPEG (which libjpeg-turbo
// decodes).
#include "imaging/decoders/FamilyDecoders.h"

#include <gdcmImageHelper.h>
#include <gdcmImageReader.h>
#include <gdcmReader.h>
#include <gdcmTrace.h>

#include <turbojpeg.h>

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <istream>
#include <memory>
#include <new>
#include <streambuf>
#include <vector>

namespace {

const QString Kind = QStringLiteral("DICOM");

// Compressed frames (JPEG-LS, JPEG 2000, RLE) of flat pictures are tiny; an honest file still
// carries a byte for every few thousand pixels.
constexpr qint64 PixelsPerByteAtMost = 4096;

// The bytes as a stream GDCM reads from, without a copy.
class TMemoryBuffer : public std::streambuf
{
public:
    TMemoryBuffer(const uchar *Data, qint64 Size)
    {
        char *begin = reinterpret_cast<char *>(const_cast<uchar *>(Data));
        setg(begin, begin, begin + Size);
    }

protected:
    pos_type seekoff(off_type Offset, std::ios_base::seekdir Dir, std::ios_base::openmode) override
    {
        const off_type base = Dir == std::ios_base::beg ? 0 : Dir == std::ios_base::cur ? gptr() - eback() : egptr() - eback();
        return seekpos(pos_type(base + Offset), std::ios_base::in);
    }
    pos_type seekpos(pos_type Position, std::ios_base::openmode) override
    {
        const off_type at = off_type(Position);
        if (at < 0 || at > egptr() - eback())
            return pos_type(off_type(-1));
        setg(eback(), eback() + at, egptr());
        return Position;
    }
};

void QuietGdcm()
{
    static const bool quiet = [] {
        gdcm::Trace::SetDebug(false);
        gdcm::Trace::SetWarning(false);
        gdcm::Trace::SetError(false);
        return true;
    }();
    (void)quiet;
}

struct THeader
{
    unsigned Width = 0, Height = 0, Frames = 1;
    gdcm::PixelFormat Format;
    bool Encapsulated = false;
    bool Ybr422 = false; // luma for each pixel, chroma for each two: 2 samples a pixel when stored as they are
};

// The bytes of one frame stored as it is (not compressed): 1-bit pictures are packed, frame
// after frame, without padding at the ends of rows.
qint64 StoredFrameBytes(const THeader &H)
{
    const qint64 pixels = qint64(H.Width) * H.Height;
    const int allocated = H.Format.GetBitsAllocated();
    if (H.Ybr422 && H.Format.GetSamplesPerPixel() == 3)
        return pixels * 2 * ((allocated + 7) / 8);
    return (pixels * H.Format.GetSamplesPerPixel() * allocated + 7) / 8;
}

// A data element at the top of the data set, as the walk below found it.
struct TTopElement
{
    quint32 Group = 0, Element = 0;
    qint64 Start = 0, End = 0; // its bytes, tag to end of value (or of its sequence)
    QByteArray Vr;             // as written; empty in implicit VR
    qint64 ValueStart = 0, ValueLength = 0;
    bool Undefined = false;    // of undefined length: a sequence, or pixel data in fragments
};

struct TWalk
{
    QString Fault;       // empty: the structure holds
    bool Deflated = false;
    bool Explicit = true, BigEndian = false;
    QByteArray Syntax;   // the transfer syntax, without its padding
    std::vector<TTopElement> Elements;
};

// GDCM trusts a file's structure: it sizes a value's buffer from the length its element declares
// before it reads a byte of it (a few bytes that claim gigabytes cost gigabytes), and the paths it
// takes through broken files end in assertions that stop the program. So the elements are walked
// here first, as GDCM would read them: every length within the file, every value representation a
// known one where the syntax writes them, items only inside sequences, delimiters only where a
// sequence or item of undefined length ends, fragments only in encapsulated pixel data. A deflated
// data set cannot be walked unless inflated whole, which GDCM would do however large it grew.
TWalk WalkElements(const uchar *Data, qint64 Size)
{
    TWalk walk;
    const auto fault = [&walk](const QString &Why) {
        walk.Fault = Why;
        return walk;
    };
    constexpr quint32 Undefined = 0xFFFFFFFFu;
    static const char *const longVrs[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
    static const char *const shortVrs[] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FL", "FD", "IS", "LO",
                                           "LT", "PN", "SH", "SL", "SS", "ST", "TM", "UI", "UL", "US"};
    const auto isOneOf = [](const uchar *p, const auto &List) {
        for (const char *vr : List)
            if (p[0] == uchar(vr[0]) && p[1] == uchar(vr[1]))
                return true;
        return false;
    };
    const auto tagText = [](quint32 Group, quint32 Element) {
        return QStringLiteral("(%1,%2)").arg(QString::number(Group, 16).rightJustified(4, QLatin1Char('0')).toUpper(),
                                             QString::number(Element, 16).rightJustified(4, QLatin1Char('0')).toUpper());
    };
    // The file meta group (group 2) after the preamble is explicit and little-endian; the data set
    // after it is as its transfer syntax says. A file without the preamble is a bare data set,
    // explicit when its first element names a value representation.
    const bool hasMeta = Size >= 132 && std::memcmp(Data + 128, "DICM", 4) == 0;
    qint64 at = hasMeta ? 132 : 0;
    // Some writers leave out the preamble but keep the meta group, the transfer syntax with it.
    bool big = false, inMeta = hasMeta || (Size >= 8 && Le16(Data) == 0x0002);
    bool explicitVr = hasMeta || (Size >= 8 && (isOneOf(Data + 4, longVrs) || isOneOf(Data + 4, shortVrs)));
    // The top element being walked, closed where the next begins.
    const auto closeTop = [&walk](qint64 At) {
        if (!walk.Elements.empty() && walk.Elements.back().End == 0)
            walk.Elements.back().End = At;
    };
    QByteArray syntax;
    const auto u16 = [&](qint64 p) { return big ? Be16(Data + p) : Le16(Data + p); };
    const auto u32 = [&](qint64 p) { return big ? Be32(Data + p) : Le32(Data + p); };

    // The sequences and items the walk is inside; End is where one of defined length ends.
    enum class TKind { Sequence, Item, Fragments };
    struct TOpen
    {
        TKind Kind;
        qint64 End;    // -1: undefined length, ends at its delimiter
        bool Implicit; // what lies inside is implicit VR (a sequence of unknown representation)
    };
    std::vector<TOpen> open;
    while (true) {
        while (!open.empty() && open.back().End >= 0 && at >= open.back().End) {
            if (at > open.back().End)
                return fault(QStringLiteral("a data element runs past the end of its sequence"));
            open.pop_back();
        }
        // Up to three bytes after the last element GDCM passes over; a tag without the rest of its
        // element sends it down a path that ends in an assertion.
        if (Size - at < 8) {
            if (Size - at >= 4)
                return fault(QStringLiteral("it ends inside a data element"));
            break;
        }
        if (inMeta && Le16(Data + at) != 0x0002) {
            inMeta = false;
            while (!syntax.isEmpty() && (syntax.endsWith('\0') || syntax.endsWith(' ')))
                syntax.chop(1);
            if (syntax == "1.2.840.10008.1.2.1.99") {
                walk.Deflated = true;
                return walk;
            }
            explicitVr = syntax != "1.2.840.10008.1.2";
            big = syntax == "1.2.840.10008.1.2.2";
        }
        const quint32 group = u16(at), element = u16(at + 2);
        const TKind parent = open.empty() ? TKind::Item : open.back().Kind; // the data set is like an item
        const bool parentUndefined = !open.empty() && open.back().End < 0;
        const bool parentImplicit = !open.empty() && open.back().Implicit;
        if (group == 0xFFFE) { // an item or a delimiter: a tag and a length, never a representation
            const quint32 length = u32(at + 4);
            at += 8;
            if (element == 0xE000) {
                if (open.empty() || parent == TKind::Item)
                    return fault(QStringLiteral("an item lies outside a sequence"));
                if (length != Undefined && length > quint64(Size - at))
                    return fault(QStringLiteral("an item runs past the end of the file"));
                if (parent == TKind::Fragments) {
                    if (length == Undefined)
                        return fault(QStringLiteral("a fragment of its pixel data has no length"));
                    at += length;
                } else {
                    open.push_back({TKind::Item, length == Undefined ? -1 : at + length, parentImplicit});
                }
            } else if (element == 0xE00D) {
                if (open.empty() || parent != TKind::Item || !parentUndefined)
                    return fault(QStringLiteral("an item ends where none began"));
                open.pop_back();
            } else if (element == 0xE0DD) {
                if (open.empty() || parent == TKind::Item || !parentUndefined)
                    return fault(QStringLiteral("a sequence ends where none began"));
                open.pop_back();
            } else {
                return fault(QStringLiteral("it holds the unknown delimiter %1").arg(tagText(group, element)));
            }
            continue;
        }
        if (open.empty() && !inMeta) {
            closeTop(at);
            walk.Elements.push_back({group, element, at, 0, {}, 0, 0, false});
        }
        if (parent != TKind::Item)
            return fault(QStringLiteral("the data element %1 lies in a sequence outside its items").arg(tagText(group, element)));
        quint32 length = 0;
        bool sequence = false, unknown = false;
        const uchar *vr = Data + at + 4;
        if ((explicitVr || inMeta) && !parentImplicit) {
            if (isOneOf(vr, longVrs)) {
                if (Size - at < 12)
                    return fault(QStringLiteral("it ends inside a data element"));
                length = u32(at + 8);
                sequence = vr[0] == 'S' && vr[1] == 'Q';
                unknown = vr[0] == 'U' && vr[1] == 'N';
                at += 12;
            } else if (isOneOf(vr, shortVrs)) {
                length = u16(at + 6);
                at += 8;
            } else {
                return fault(QStringLiteral("the data element %1 has no value representation").arg(tagText(group, element)));
            }
            if (open.empty() && !inMeta)
                walk.Elements.back().Vr = QByteArray(reinterpret_cast<const char *>(vr), 2);
        } else {
            length = u32(at + 4);
            unknown = true; // the representation comes from the dictionary: any may be a sequence
            at += 8;
        }
        if (length == Undefined) {
            if (open.empty() && !inMeta)
                walk.Elements.back().Undefined = true;
            if (group == 0x7FE0 && element == 0x0010)
                open.push_back({TKind::Fragments, -1, false});
            else if (sequence || unknown)
                open.push_back({TKind::Sequence, -1, parentImplicit || unknown});
            else
                return fault(QStringLiteral("the data element %1 has no length").arg(tagText(group, element)));
            continue;
        }
        if (length > quint64(Size - at))
            return fault(QStringLiteral("the value of element %1 runs past the end of the file").arg(tagText(group, element)));
        if (open.empty() && !inMeta) {
            walk.Elements.back().ValueStart = at;
            walk.Elements.back().ValueLength = length;
        }
        if (inMeta && element == 0x0010)
            syntax = QByteArray(reinterpret_cast<const char *>(Data + at), qsizetype(length));
        // A sequence, or a value that starts as a sequence's first item (GDCM reads it as one).
        if (sequence || (unknown && length >= 8 && u16(at) == 0xFFFE && u16(at + 2) == 0xE000)) {
            open.push_back({TKind::Sequence, at + length, parentImplicit || unknown});
            continue;
        }
        at += length;
    }
    closeTop(at);
    walk.Explicit = explicitVr;
    walk.BigEndian = big;
    walk.Syntax = syntax;
    return walk;
}

// The transfer syntaxes of 8-bit JPEG (baseline, and extended as far as 8 bits go).
bool IsJpegSyntax(const QByteArray &Syntax)
{
    return Syntax == "1.2.840.10008.1.2.4.50" || Syntax == "1.2.840.10008.1.2.4.51";
}

// The picture's own elements, checked, in a file of their own: what GDCM reads. The structure is
// walked first; then only the elements of the picture are kept (its kind of object, the pixel
// description, the rescale and the window, the pixel data as they are), each of the representation
// and length the standard gives it, so that nothing else in a file (overlays, look-up tables,
// sequences of other objects, private data) takes GDCM down its paths for broken files.
struct TCleanFile
{
    QByteArray Bytes;
    QByteArray Syntax;
    qint64 PixelStart = -1, PixelEnd = -1; // the pixel data element in the file's own bytes
    qint64 PixelValueStart = -1, PixelValueLength = 0; // its value, when it is one
    // Little-endian pixels stored as they are: read straight from the file's bytes, not handed
    // to GDCM (which would hold a copy of them, and give another), so the file has none.
    bool PixelsInPlace = false;
    // A PALETTE COLOR picture's colours, of the stored values from PaletteFirst on; GDCM reads
    // such a picture as grey and gives its stored values.
    std::vector<QRgb> Palette;
    qint64 PaletteFirst = 0;
    QString Why; // for the user, when Bytes is empty
    TDecodeFailure Failure = TDecodeFailure::None;
};

// The colour tables of a PALETTE COLOR picture, read here: GDCM's own reading of them stops the
// program on an assertion when they are not what it expects (and the clean file leaves them out).
// Each table has a descriptor (its number of entries, 0 for 65536; the first stored value it
// maps; its bits an entry, 8 or 16) and its data; values below the first take the first entry,
// values past the last the last. An empty Why when they are read.
struct TPaletteRead
{
    TDecodeFailure Failure = TDecodeFailure::None;
    QString Why;
};

TPaletteRead ReadPalette(const uchar *Data, const TWalk &Walk, TCleanFile *Clean)
{
    const auto refused = [](TDecodeFailure Failure, const QString &Why) { return TPaletteRead{Failure, Why}; };
    const auto element = [&](quint32 Element) -> const TTopElement * {
        for (const TTopElement &e : Walk.Elements)
            if (e.Group == 0x0028 && e.Element == Element)
                return e.Undefined || e.End != e.ValueStart + e.ValueLength ? nullptr : &e;
        return nullptr;
    };
    const auto u16 = [&](const uchar *p) { return Walk.BigEndian ? Be16(p) : Le16(p); };
    const TTopElement *representation = element(0x0103);
    const bool isSigned = representation && representation->ValueLength == 2 && u16(Data + representation->ValueStart) == 1;
    qint64 count = -1, first = 0;
    std::vector<int> channels[3];
    for (quint32 c = 0; c < 3; ++c) {
        const TTopElement *descriptor = element(0x1101 + c), *table = element(0x1201 + c);
        if (!descriptor || !table) {
            if (element(0x1221 + c))
                return refused(TDecodeFailure::Unsupported, UnsupportedText(Kind, QStringLiteral("with a segmented colour palette")));
            return refused(TDecodeFailure::Damaged, DamagedText(Kind, QStringLiteral("its colour palette is missing")));
        }
        if (descriptor->ValueLength != 6)
            return refused(TDecodeFailure::Damaged, DamagedText(Kind, QStringLiteral("its colour palette's descriptor is %1 bytes long").arg(descriptor->ValueLength)));
        const uchar *d = Data + descriptor->ValueStart;
        const qint64 entries = u16(d) == 0 ? 65536 : qint64(u16(d));
        const qint64 start = isSigned ? qint64(qint16(u16(d + 2))) : qint64(u16(d + 2));
        const int bits = int(u16(d + 4));
        if (count >= 0 && (entries != count || start != first))
            return refused(TDecodeFailure::Damaged, DamagedText(Kind, QStringLiteral("its red, green and blue palettes do not agree")));
        count = entries;
        first = start;
        if (bits != 8 && bits != 16)
            return refused(TDecodeFailure::Unsupported, UnsupportedText(Kind, QStringLiteral("with a colour palette of %1-bit entries").arg(bits)));
        // Entries of 8 bits are packed two to a 16-bit word, or (some writers) one to each.
        const uchar *t = Data + table->ValueStart;
        const qint64 length = table->ValueLength;
        const bool packed = bits == 8 && length < 2 * entries;
        if (length < (packed ? entries : 2 * entries))
            return refused(TDecodeFailure::Damaged, DamagedText(Kind, QStringLiteral("its colour palette holds %1 bytes for %2 entries").arg(length).arg(entries)));
        std::vector<int> &channel = channels[c];
        channel.resize(size_t(entries));
        for (qint64 i = 0; i < entries; ++i) {
            if (packed) // a word's bytes swap in big-endian files
                channel[size_t(i)] = t[Walk.BigEndian ? (i ^ 1) : i];
            else if (bits == 8)
                channel[size_t(i)] = int(u16(t + 2 * i) & 0xFF);
            else
                channel[size_t(i)] = int((u16(t + 2 * i) * 255 + 32767) / 65535);
        }
    }
    Clean->Palette.resize(size_t(count));
    for (size_t i = 0; i < size_t(count); ++i)
        Clean->Palette[i] = qRgb(channels[0][i], channels[1][i], channels[2][i]);
    Clean->PaletteFirst = first;
    return {};
}

TCleanFile CleanFile(const uchar *Data, qint64 Size)
{
    TCleanFile clean;
    const TWalk walk = WalkElements(Data, Size);
    if (walk.Deflated) {
        clean.Failure = TDecodeFailure::Unsupported;
        clean.Why = UnsupportedText(Kind, QStringLiteral("with a deflated data set"));
        return clean;
    }
    const auto damaged = [&clean](const QString &Why) {
        clean.Failure = TDecodeFailure::Damaged;
        clean.Why = DamagedText(Kind, Why);
        return clean;
    };
    if (!walk.Fault.isEmpty())
        return damaged(walk.Fault);
    clean.Syntax = walk.Syntax.isEmpty() ? QByteArray(walk.Explicit ? "1.2.840.10008.1.2.1" : "1.2.840.10008.1.2") : walk.Syntax;
    const bool jpeg = IsJpegSyntax(clean.Syntax);
    const bool native = clean.Syntax == "1.2.840.10008.1.2" || clean.Syntax == "1.2.840.10008.1.2.1" || clean.Syntax == "1.2.840.10008.1.2.2";
    // GDCM's other codecs (JPEG-LS, lossless JPEG, JPEG 2000, RLE) leak and stop the program on
    // assertions when their data are damaged: those pictures are not handed to them.
    if (!native && !jpeg) {
        clean.Failure = TDecodeFailure::Unsupported;
        const bool uid = clean.Syntax.size() <= 64
                         && std::all_of(clean.Syntax.begin(), clean.Syntax.end(), [](char C) { return C == '.' || (C >= '0' && C <= '9'); });
        clean.Why = UnsupportedText(Kind, uid ? QStringLiteral("in the compression of transfer syntax %1").arg(QString::fromLatin1(clean.Syntax))
                                              : QStringLiteral("in an unknown transfer syntax"));
        return clean;
    }

    struct TKept
    {
        quint32 Group, Element;
        const char *Vr;
        int Length; // the value's bytes exactly; 0: text of up to 64 characters
    };
    static const TKept kept[] = {
        {0x0008, 0x0016, "UI", 0}, {0x0028, 0x0002, "US", 2}, {0x0028, 0x0004, "CS", 0}, {0x0028, 0x0006, "US", 2},
        {0x0028, 0x0008, "IS", 0}, {0x0028, 0x0010, "US", 2}, {0x0028, 0x0011, "US", 2}, {0x0028, 0x0100, "US", 2},
        {0x0028, 0x0101, "US", 2}, {0x0028, 0x0102, "US", 2}, {0x0028, 0x0103, "US", 2}, {0x0028, 0x1050, "DS", 0},
        {0x0028, 0x1051, "DS", 0}, {0x0028, 0x1052, "DS", 0}, {0x0028, 0x1053, "DS", 0},
    };
    std::vector<const TTopElement *> chosen;
    for (const TTopElement &e : walk.Elements) {
        const auto seen = [&] {
            return std::any_of(chosen.begin(), chosen.end(), [&](const TTopElement *c) { return c->Group == e.Group && c->Element == e.Element; });
        };
        const QString name = QStringLiteral("(%1,%2)").arg(QString::number(e.Group, 16).rightJustified(4, QLatin1Char('0')).toUpper(),
                                                          QString::number(e.Element, 16).rightJustified(4, QLatin1Char('0')).toUpper());
        if (e.Group == 0x7FE0 && e.Element == 0x0010) {
            if (!e.Vr.isEmpty() && e.Vr != "OB" && e.Vr != "OW")
                return damaged(QStringLiteral("its pixel data are written as %1").arg(QString::fromLatin1(e.Vr)));
            // Fragments in the compressed syntaxes, one value in the others: GDCM reads any other
            // pairing down its paths for broken files.
            if (e.Undefined != !native)
                return damaged(native ? QStringLiteral("its pixel data are in fragments, as no picture of its transfer syntax is")
                                      : QStringLiteral("its pixel data are not in fragments, as every picture of its transfer syntax is"));
            if (seen())
                continue;
            clean.PixelStart = e.Start;
            clean.PixelEnd = e.End;
            clean.PixelValueStart = e.ValueStart;
            clean.PixelValueLength = e.ValueLength;
            clean.PixelsInPlace = native && !walk.BigEndian;
            if (!jpeg && !clean.PixelsInPlace) // GDCM's JPEG codec never sees them
                chosen.push_back(&e);
            continue;
        }
        const TKept *k = std::find_if(std::begin(kept), std::end(kept), [&](const TKept &K) { return K.Group == e.Group && K.Element == e.Element; });
        if (k == std::end(kept) || seen())
            continue;
        if (!e.Vr.isEmpty() && e.Vr != k->Vr)
            return damaged(QStringLiteral("its element %1 is written as %2, not as %3").arg(name, QString::fromLatin1(e.Vr), QLatin1String(k->Vr)));
        if (e.End != e.ValueStart + e.ValueLength)
            return damaged(QStringLiteral("its element %1 holds a sequence").arg(name));
        const uchar *value = Data + e.ValueStart;
        if (k->Length > 0 && e.ValueLength != k->Length)
            return damaged(QStringLiteral("its element %1 is %2 bytes long").arg(name).arg(e.ValueLength));
        if (k->Length == 0) {
            if (e.ValueLength > 64)
                return damaged(QStringLiteral("its element %1 is %2 bytes long").arg(name).arg(e.ValueLength));
            for (qint64 i = 0; i < e.ValueLength; ++i)
                if ((value[i] < 0x20 || value[i] > 0x7E) && value[i] != 0)
                    return damaged(QStringLiteral("its element %1 is not text").arg(name));
        }
        // GDCM stops the program on any other count of samples.
        if (e.Group == 0x0028 && e.Element == 0x0002) {
            const quint32 samples = walk.BigEndian ? Be16(value) : Le16(value);
            if (samples != 1 && samples != 3 && samples != 4)
                return damaged(QStringLiteral("it claims %1 samples a pixel").arg(samples));
        }
        chosen.push_back(&e);
    }
    // GDCM stops the program on a file that ends after its meta information.
    if (chosen.empty())
        return damaged(QStringLiteral("it holds no picture"));
    const auto photometric = std::find_if(chosen.begin(), chosen.end(), [](const TTopElement *e) { return e->Group == 0x0028 && e->Element == 0x0004; });
    const TTopElement *palette = nullptr; // the photometric element, to be written as grey
    const QByteArray photometricValue =
        photometric == chosen.end()
            ? QByteArray()
            : QByteArray(reinterpret_cast<const char *>(Data + (*photometric)->ValueStart), qsizetype((*photometric)->ValueLength))
                  .replace('\0', ' ')
                  .trimmed();
    // GDCM's pixel reader stops the program on an interpretation it does not know.
    static const QByteArrayList Known = {"MONOCHROME1", "MONOCHROME2", "PALETTE COLOR", "RGB", "HSV", "ARGB", "CMYK",
                                         "YBR_FULL", "YBR_FULL_422", "YBR_PARTIAL_422", "YBR_PARTIAL_420", "YBR_ICT", "YBR_RCT"};
    if (photometric != chosen.end() && !Known.contains(photometricValue))
        return damaged(QStringLiteral("its photometric interpretation \"%1\" is unknown")
                           .arg(QString::fromLatin1(photometricValue.left(32))));
    if (photometricValue == "PALETTE COLOR") {
        // A palette maps one stored value a pixel.
        const auto samples = std::find_if(chosen.begin(), chosen.end(), [](const TTopElement *e) { return e->Group == 0x0028 && e->Element == 0x0002; });
        const quint32 count = samples == chosen.end() ? 1 : walk.BigEndian ? Be16(Data + (*samples)->ValueStart) : Le16(Data + (*samples)->ValueStart);
        if (count != 1)
            return damaged(QStringLiteral("it claims a colour palette for pixels of %1 samples").arg(count));
        const TPaletteRead read = ReadPalette(Data, walk, &clean);
        if (read.Failure != TDecodeFailure::None) {
            clean.Failure = read.Failure;
            clean.Why = read.Why;
            return clean;
        }
        palette = *photometric;
    }
    std::stable_sort(chosen.begin(), chosen.end(), [](const TTopElement *A, const TTopElement *B) {
        return std::pair(A->Group, A->Element) < std::pair(B->Group, B->Element);
    });

    // The file meta information: its length, and the transfer syntax, the one written or the one
    // a bare data set was read in.
    QByteArray syntax = clean.Syntax;
    if (syntax.size() % 2)
        syntax += '\0';
    const auto le16 = [](quint32 V) {
        const char bytes[2] = {char(V & 0xFF), char(V >> 8 & 0xFF)};
        return QByteArray(bytes, 2);
    };
    const auto le32 = [&](quint32 V) { return le16(V & 0xFFFF) + le16(V >> 16); };
    const QByteArray syntaxElement = le16(0x0002) + le16(0x0010) + "UI" + le16(quint32(syntax.size())) + syntax;
    clean.Bytes = QByteArray(128, '\0') + "DICM" + le16(0x0002) + le16(0x0000) + "UL" + le16(4) + le32(quint32(syntaxElement.size()))
                  + syntaxElement;
    for (const TTopElement *e : chosen) {
        if (e != palette) {
            clean.Bytes.append(reinterpret_cast<const char *>(Data + e->Start), qsizetype(e->End - e->Start));
            continue;
        }
        // The tag (and representation) as written, the length in the data set's byte order.
        const QByteArray grey = QByteArrayLiteral("MONOCHROME2 ");
        const quint32 length = quint32(grey.size());
        clean.Bytes.append(reinterpret_cast<const char *>(Data + e->Start), e->Vr.isEmpty() ? 4 : 6);
        if (!e->Vr.isEmpty())
            clean.Bytes += walk.BigEndian ? QByteArray(1, '\0') + char(length) : le16(length);
        else
            clean.Bytes += walk.BigEndian ? QByteArray(3, '\0') + char(length) : le32(length);
        clean.Bytes += grey;
    }
    return clean;
}

// False with Why (for the user) and the kind of failure when the header cannot be read; Clean is
// the file GDCM reads.
bool ReadHeader(const uchar *Data, qint64 Size, TCleanFile *Clean, THeader *H, QString *Why, TDecodeFailure *Failure)
{
    *Clean = CleanFile(Data, Size);
    if (Clean->Bytes.isEmpty()) {
        *Failure = Clean->Failure;
        *Why = Clean->Why;
        return false;
    }
    *Failure = TDecodeFailure::Damaged;
    const auto damaged = [&](const QString &Detail) {
        *Why = DamagedText(Kind, Detail);
        return false;
    };
    QuietGdcm();
    TMemoryBuffer buffer(reinterpret_cast<const uchar *>(Clean->Bytes.constData()), Clean->Bytes.size());
    std::istream stream(&buffer);
    gdcm::Reader reader;
    reader.SetStream(stream);
    try {
        if (!reader.ReadUpToTag(gdcm::Tag(0x7FE0, 0x0010)))
            return damaged(QStringLiteral("its data elements cannot be read"));
        const gdcm::File &file = reader.GetFile();
        if (!file.GetDataSet().FindDataElement(gdcm::Tag(0x0028, 0x0010)) || !file.GetDataSet().FindDataElement(gdcm::Tag(0x0028, 0x0011)))
            return damaged(QStringLiteral("it holds no picture"));
        const std::vector<unsigned int> dims = gdcm::ImageHelper::GetDimensionsValue(file);
        H->Width = dims.size() > 0 ? dims[0] : 0;
        H->Height = dims.size() > 1 ? dims[1] : 0;
        H->Frames = dims.size() > 2 ? std::max(1u, dims[2]) : 1;
        H->Format = gdcm::ImageHelper::GetPixelFormatValue(file);
        H->Encapsulated = file.GetHeader().GetDataSetTransferSyntax().IsEncapsulated();
        // Read as the text it is: GDCM's own reading of it asserts on values it does not know.
        QByteArray photometric;
        if (file.GetDataSet().FindDataElement(gdcm::Tag(0x0028, 0x0004)))
            if (const gdcm::ByteValue *v = file.GetDataSet().GetDataElement(gdcm::Tag(0x0028, 0x0004)).GetByteValue())
                photometric = QByteArray(v->GetPointer(), qsizetype(v->GetLength())).replace('\0', ' ').trimmed();
        H->Ybr422 = photometric == "YBR_FULL_422";
    } catch (const std::bad_alloc &) {
        *Failure = TDecodeFailure::Unsupported;
        *Why = NoMemoryText();
        return false;
    } catch (...) {
        return damaged(QStringLiteral("its data elements cannot be read"));
    }
    if (H->Width == 0 || H->Height == 0 || H->Width > 0xFFFF || H->Height > 0xFFFF)
        return damaged(QStringLiteral("it claims a picture of %1 x %2 pixels").arg(H->Width).arg(H->Height));
    return true;
}

// The first value of a text element with several values ("40\400"), when it is a number.
bool FirstNumber(const gdcm::DataSet &Set, gdcm::Tag Tag, double *Value)
{
    if (!Set.FindDataElement(Tag))
        return false;
    const gdcm::ByteValue *bytes = Set.GetDataElement(Tag).GetByteValue();
    if (!bytes || bytes->GetLength() == 0)
        return false;
    const QByteArray text = QByteArray(bytes->GetPointer(), qsizetype(bytes->GetLength())).split('\\').value(0).trimmed();
    bool ok = false;
    *Value = text.toDouble(&ok);
    return ok && std::isfinite(*Value);
}

// The first frame's JPEG stream: the fragments after the offset table, up to the one that ends
// with the end-of-image marker (an odd fragment is padded with a zero byte). Empty if none.
QByteArray FirstJpegFrame(const uchar *Data, qint64 Start, qint64 End)
{
    QByteArray frame;
    qint64 at = Start + 12; // tag, representation, two reserved bytes, undefined length
    bool offsetTable = true;
    while (at + 8 <= End && Le16(Data + at) == 0xFFFE && Le16(Data + at + 2) == 0xE000) {
        const qint64 length = Le32(Data + at + 4);
        at += 8;
        if (length > End - at)
            break;
        if (!offsetTable) {
            frame.append(reinterpret_cast<const char *>(Data + at), qsizetype(length));
            const qint64 n = frame.size();
            if ((n >= 2 && uchar(frame[n - 2]) == 0xFF && uchar(frame[n - 1]) == 0xD9)
                || (n >= 3 && uchar(frame[n - 3]) == 0xFF && uchar(frame[n - 2]) == 0xD9 && frame[n - 1] == 0))
                return frame;
        }
        offsetTable = false;
        at += length;
    }
    return frame;
}

// Y0 Y1 Cb Cr for each two pixels of a row, spread to Y Cb Cr for each, into Wide (3 bytes a
// pixel); false when Length bytes do not hold them all.
bool WidenYbr422(const uchar *Stored, qint64 Length, const THeader &H, char *Wide)
{
    const qint64 rowPairs = (qint64(H.Width) + 1) / 2;
    if (qint64(H.Height) * rowPairs * 4 > Length)
        return false;
    for (qint64 y = 0; y < H.Height; ++y)
        for (qint64 x = 0; x < H.Width; ++x) {
            const uchar *pair = Stored + (y * rowPairs + x / 2) * 4;
            char *out = Wide + (y * H.Width + x) * 3;
            out[0] = char(pair[x & 1]);
            out[1] = char(pair[2]);
            out[2] = char(pair[3]);
        }
    return true;
}

struct TTjFree
{
    void operator()(void *Handle) const { tjDestroy(Handle); }
};

// The JPEG frame decoded by libjpeg-turbo into Pixels as GDCM would give them (interleaved 8-bit
// samples, colour as RGB); empty with Why when it is damaged or not of the header's kind.
QString DecodeJpegFrame(const QByteArray &Frame, const THeader &H, std::vector<char> *Pixels)
{
    const std::unique_ptr<void, TTjFree> handle(tjInitDecompress());
    if (!handle)
        return QStringLiteral("not enough memory to decode it");
    const auto *bytes = reinterpret_cast<const unsigned char *>(Frame.constData());
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (Frame.isEmpty()
        || tjDecompressHeader3(handle.get(), bytes, static_cast<unsigned long>(Frame.size()), &width, &height, &subsampling, &colourspace) != 0)
        return QStringLiteral("its JPEG data cannot be read");
    const bool grey = H.Format.GetSamplesPerPixel() == 1;
    if (unsigned(width) != H.Width || unsigned(height) != H.Height || grey != (colourspace == TJCS_GRAY))
        return QStringLiteral("its JPEG data are not the picture its header describes");
    const int format = grey ? TJPF_GRAY : TJPF_RGB;
    Pixels->resize(size_t(width) * size_t(height) * size_t(tjPixelSize[format]));
    if (tjDecompress2(handle.get(), bytes, static_cast<unsigned long>(Frame.size()), reinterpret_cast<unsigned char *>(Pixels->data()),
                      width, 0, height, format, TJFLAG_ACCURATEDCT | TJFLAG_STOPONWARNING)
        != 0)
        return QStringLiteral("its JPEG data are damaged");
    return QString();
}

} // namespace

TPictureInfo ReadDicomInfo(const uchar *Data, qint64 Size)
{
    THeader h;
    QString why;
    TDecodeFailure failure;
    TCleanFile clean;
    if (!ReadHeader(Data, Size, &clean, &h, &why, &failure))
        return InfoFailure(failure, why);
    TPictureInfo info;
    info.Size = QSize(int(h.Width), int(h.Height));
    const qint64 pixels = qint64(h.Width) * h.Height;
    info.MinimumFileBytes = h.Encapsulated ? pixels / PixelsPerByteAtMost : StoredFrameBytes(h);
    return info;
}

TDecodedPicture DecodeDicom(const uchar *Data, qint64 Size, TDecodeContext &Context)
{
    THeader h;
    QString why;
    TDecodeFailure failure;
    TCleanFile clean;
    if (!ReadHeader(Data, Size, &clean, &h, &why, &failure))
        return DecodeFailure(failure, why);
    const int samples = h.Format.GetSamplesPerPixel();
    const int allocated = h.Format.GetBitsAllocated();
    const bool bits = allocated == 1 && samples == 1 && !h.Encapsulated; // a mask, as segmentations store them
    if ((samples != 1 && samples != 3) || (allocated != 8 && allocated != 16 && !bits))
        return DecodeFailure(TDecodeFailure::Unsupported,
                             UnsupportedText(Kind, QStringLiteral("of %1 samples of %2 bits").arg(samples).arg(allocated)));
    // Every frame is decoded at once: that is what the limit has to allow.
    const qint64 frameBytes = bits ? StoredFrameBytes(h) : qint64(h.Width) * h.Height * samples * (allocated / 8);
    if (frameBytes * h.Frames > MaxPicturePixels * 4)
        return DecodeFailure(TDecodeFailure::Unsupported, QStringLiteral("the file holds %1 frames, more than can be decoded at once").arg(h.Frames));

    std::vector<char> pixels;
    const uchar *bytes = nullptr; // the first frame's stored values: in pixels, or in the file
    gdcm::PhotometricInterpretation::PIType pi = gdcm::PhotometricInterpretation::UNKNOWN;
    unsigned planar = 0;
    double slope = 1, intercept = 0, centre = 0, width = 0;
    bool window = false;
    TMemoryBuffer buffer(reinterpret_cast<const uchar *>(clean.Bytes.constData()), clean.Bytes.size());
    std::istream stream(&buffer);
    const auto damaged = [](const QString &Why) { return DecodeFailure(TDecodeFailure::Damaged, DamagedText(Kind, Why)); };
    if (IsJpegSyntax(clean.Syntax)) {
        // JPEG through libjpeg-turbo, which refuses damaged data, not through GDCM's JPEG codec,
        // whose assertions stop the program on it. GDCM reads the rest.
        if (allocated != 8)
            return DecodeFailure(TDecodeFailure::Unsupported, UnsupportedText(Kind, QStringLiteral("of JPEG data of more than 8 bits")));
        if (clean.PixelStart < 0)
            return damaged(QStringLiteral("it holds no pixel data"));
        if (!AllocateBuffer(Context, pixels, size_t(frameBytes))) // the size the frame decodes to
            return NoMemoryFailure();
        const QString fault = DecodeJpegFrame(FirstJpegFrame(Data, clean.PixelStart, clean.PixelEnd), h, &pixels);
        if (!fault.isEmpty())
            return damaged(fault);
        gdcm::Reader reader;
        reader.SetStream(stream);
        try {
            if (!reader.Read())
                return damaged(QStringLiteral("its picture cannot be read"));
            const gdcm::DataSet &set = reader.GetFile().GetDataSet();
            QByteArray photometric;
            if (set.FindDataElement(gdcm::Tag(0x0028, 0x0004)))
                if (const gdcm::ByteValue *v = set.GetDataElement(gdcm::Tag(0x0028, 0x0004)).GetByteValue())
                    photometric = QByteArray(v->GetPointer(), qsizetype(v->GetLength())).trimmed();
            // The decoder gives colour as RGB, whatever the JPEG data were coded in.
            pi = samples == 3 ? gdcm::PhotometricInterpretation::RGB
                 : photometric == "MONOCHROME1" ? gdcm::PhotometricInterpretation::MONOCHROME1
                                                : gdcm::PhotometricInterpretation::MONOCHROME2;
            if (!FirstNumber(set, gdcm::Tag(0x0028, 0x1053), &slope))
                slope = 1;
            if (!FirstNumber(set, gdcm::Tag(0x0028, 0x1052), &intercept))
                intercept = 0;
            window = FirstNumber(set, gdcm::Tag(0x0028, 0x1050), &centre) && FirstNumber(set, gdcm::Tag(0x0028, 0x1051), &width)
                     && width >= 1;
        } catch (const std::bad_alloc &) {
            return NoMemoryFailure();
        } catch (...) {
            return damaged(QStringLiteral("its picture cannot be read"));
        }
    } else if (clean.PixelsInPlace) {
        // GDCM reads the description, the values come from the file as they are.
        if (clean.PixelValueStart < 0)
            return damaged(QStringLiteral("it holds no pixel data"));
        const qint64 storedFrame = StoredFrameBytes(h);
        if (clean.PixelValueLength < (bits ? storedFrame : storedFrame * h.Frames))
            return damaged(QStringLiteral("its pixel data is shorter than its picture"));
        bytes = Data + clean.PixelValueStart;
        gdcm::Reader reader;
        reader.SetStream(stream);
        try {
            if (!reader.Read())
                return damaged(QStringLiteral("its picture cannot be read"));
            const gdcm::File &file = reader.GetFile();
            const gdcm::DataSet &set = file.GetDataSet();
            QByteArray photometric;
            if (set.FindDataElement(gdcm::Tag(0x0028, 0x0004)))
                if (const gdcm::ByteValue *v = set.GetDataElement(gdcm::Tag(0x0028, 0x0004)).GetByteValue())
                    photometric = QByteArray(v->GetPointer(), qsizetype(v->GetLength())).replace('\0', ' ').trimmed();
            // A picture without the element is grey, as GDCM reads it.
            pi = photometric.isEmpty() ? gdcm::PhotometricInterpretation::MONOCHROME2
                                       : gdcm::PhotometricInterpretation::GetPIType(photometric.constData());
            planar = samples == 3 ? gdcm::ImageHelper::GetPlanarConfigurationValue(file) : 0;
            const std::vector<double> rescale = gdcm::ImageHelper::GetRescaleInterceptSlopeValue(file); // intercept, slope
            if (rescale.size() == 2) {
                intercept = rescale[0];
                slope = rescale[1];
            }
            window = FirstNumber(set, gdcm::Tag(0x0028, 0x1050), &centre) && FirstNumber(set, gdcm::Tag(0x0028, 0x1051), &width)
                     && width >= 1;
        } catch (const std::bad_alloc &) {
            return NoMemoryFailure();
        } catch (...) {
            return damaged(QStringLiteral("its picture cannot be read"));
        }
        // The conversion below reads 3 samples a pixel: 4:2:2 colour is widened first, which
        // is done for 8 bits only.
        if (h.Ybr422 && samples == 3 && allocated != 8)
            return DecodeFailure(TDecodeFailure::Unsupported, UnsupportedText(Kind, QStringLiteral("of 4:2:2 colour at %1 bits").arg(allocated)));
        if (h.Ybr422 && samples == 3) {
            if (!AllocateBuffer(Context, pixels, size_t(frameBytes)))
                return NoMemoryFailure();
            if (!WidenYbr422(bytes, clean.PixelValueLength, h, pixels.data()))
                return damaged(QStringLiteral("its pixel data is shorter than its picture"));
            bytes = reinterpret_cast<const uchar *>(pixels.data());
            pi = gdcm::PhotometricInterpretation::YBR_FULL;
            planar = 0;
        }
    } else {
        gdcm::ImageReader reader;
        reader.SetStream(stream);
        try {
            if (!reader.Read())
                return damaged(QStringLiteral("its picture cannot be read"));
            const gdcm::Image &image = reader.GetImage();
            const unsigned long length = image.GetBufferLength();
            // Stored 4:2:2 colour comes either as stored or widened to 3 samples a pixel.
            const qint64 storedFrame = StoredFrameBytes(h);
            // 1-bit frames follow each other without padding: only the first one is read.
            if (qint64(length) < std::min(frameBytes, storedFrame)
                || (!bits && qint64(length) > std::max(frameBytes, storedFrame) * h.Frames))
                return damaged(QStringLiteral("its picture is not the size its header claims"));
            // Pixels stored as they are GDCM copies whole from the element, whatever its length.
            const gdcm::ByteValue *stored = image.GetDataElement().GetByteValue();
            if (stored && qint64(stored->GetLength()) < (bits ? storedFrame : std::min<qint64>(qint64(length), storedFrame * h.Frames)))
                return damaged(QStringLiteral("its pixel data is shorter than its picture"));
            if (!AllocateBuffer(Context, pixels, length))
                return NoMemoryFailure();
            if (!image.GetBuffer(pixels.data()))
                return damaged(QStringLiteral("its picture data cannot be decoded"));
            pi = image.GetPhotometricInterpretation();
            planar = image.GetPlanarConfiguration();
            // Y0 Y1 Cb Cr for each two pixels of a row, spread to Y Cb Cr for each.
            if (h.Ybr422 && samples == 3 && allocated == 8 && qint64(length) < frameBytes) {
                std::vector<char> wide;
                if (!AllocateBuffer(Context, wide, size_t(frameBytes)))
                    return NoMemoryFailure();
                if (!WidenYbr422(reinterpret_cast<const uchar *>(pixels.data()), qint64(length), h, wide.data()))
                    return damaged(QStringLiteral("its pixel data is shorter than its picture"));
                pixels = std::move(wide);
                pi = gdcm::PhotometricInterpretation::YBR_FULL;
                planar = 0;
            }
            slope = image.GetSlope();
            intercept = image.GetIntercept();
            const gdcm::DataSet &set = reader.GetFile().GetDataSet();
            window = FirstNumber(set, gdcm::Tag(0x0028, 0x1050), &centre) && FirstNumber(set, gdcm::Tag(0x0028, 0x1051), &width)
                     && width >= 1;
        } catch (const std::bad_alloc &) {
            return NoMemoryFailure();
        } catch (...) {
            return damaged(QStringLiteral("its picture cannot be read"));
        }
    }

    const int w = int(h.Width), ht = int(h.Height);
    QImage out = AllocatePicture(Context, w, ht, QImage::Format_RGB32);
    if (out.isNull())
        return NoMemoryFailure();
    if (!bytes)
        bytes = reinterpret_cast<const uchar *>(pixels.data());
    const qint64 count = qint64(w) * ht;
    // Looked at once per band of rows: whether to stop, how far the pass is.
    constexpr qint64 BandRows = 256;
    const auto stopAt = [&](qint64 I, double Pass, double Passes) {
        if (I % (qint64(w) * BandRows) != 0)
            return false;
        Context.Progress((Pass + double(I) / double(count)) / Passes);
        return Context.StopRequested();
    };
    if (samples == 3) {
        if (pi != gdcm::PhotometricInterpretation::RGB && pi != gdcm::PhotometricInterpretation::YBR_FULL
            && pi != gdcm::PhotometricInterpretation::YBR_FULL_422)
            return DecodeFailure(TDecodeFailure::Unsupported, UnsupportedText(Kind, QStringLiteral("in this colour model")));
        // GDCM hands JPEG-coded colour over as the luma and chroma it was coded in.
        const bool ybr = pi == gdcm::PhotometricInterpretation::YBR_FULL || pi == gdcm::PhotometricInterpretation::YBR_FULL_422;
        const int step = allocated / 8;
        for (qint64 i = 0; i < count; ++i) {
            if (stopAt(i, 0, 1))
                return StoppedFailure();
            int c[3];
            for (int s = 0; s < 3; ++s) {
                const qint64 at = (planar ? s * count + i : i * 3 + s) * step;
                c[s] = step == 2 ? qFromLittleEndian<quint16>(bytes + at) >> 8 : bytes[at];
            }
            if (ybr) {
                const double y = c[0], cb = c[1] - 128.0, cr = c[2] - 128.0;
                c[0] = std::clamp(int(std::lround(y + 1.402 * cr)), 0, 255);
                c[1] = std::clamp(int(std::lround(y - 0.344136 * cb - 0.714136 * cr)), 0, 255);
                c[2] = std::clamp(int(std::lround(y + 1.772 * cb)), 0, 255);
            }
            reinterpret_cast<QRgb *>(out.scanLine(int(i / w)))[i % w] = qRgb(c[0], c[1], c[2]);
        }
    } else {
        if (pi != gdcm::PhotometricInterpretation::MONOCHROME1 && pi != gdcm::PhotometricInterpretation::MONOCHROME2)
            return DecodeFailure(TDecodeFailure::Unsupported, UnsupportedText(Kind, QStringLiteral("in this colour model")));
        // The stored values (bits stored, signed or not); grey goes through the modality's rescale.
        const int stored = std::clamp<int>(h.Format.GetBitsStored(), 1, allocated);
        const bool isSigned = h.Format.GetPixelRepresentation() == 1;
        const auto storedValue = [&](qint64 i) {
            qint64 v = allocated == 16 ? qint64(qFromLittleEndian<quint16>(bytes + i * 2))
                       : allocated == 1 ? qint64((bytes[i / 8] >> (i % 8)) & 1) // the lowest bit first
                                        : qint64(bytes[i]);
            v &= (qint64(1) << stored) - 1;
            if (isSigned && (v & (qint64(1) << (stored - 1))))
                v -= qint64(1) << stored;
            return v;
        };
        if (!clean.Palette.empty()) { // stored values through the colour palette, no window
            const qint64 last = qint64(clean.Palette.size()) - 1;
            for (qint64 i = 0; i < count; ++i) {
                if (stopAt(i, 0, 1))
                    return StoppedFailure();
                const qint64 at = std::clamp(storedValue(i) - clean.PaletteFirst, qint64(0), last);
                reinterpret_cast<QRgb *>(out.scanLine(int(i / w)))[i % w] = clean.Palette[size_t(at)];
            }
            TDecodedPicture result;
            result.Image = std::move(out);
            return result;
        }
        // Computed again in the pass below rather than kept: 8 bytes a pixel for a large picture.
        const auto value = [&](qint64 i) { return double(storedValue(i)) * slope + intercept; };
        if (!window) { // the frame's own range
            double low = INFINITY, high = -INFINITY;
            for (qint64 i = 0; i < count; ++i) {
                if (stopAt(i, 0, 2))
                    return StoppedFailure();
                const double x = value(i);
                low = std::min(low, x);
                high = std::max(high, x);
            }
            centre = (low + high + 1) / 2;
            width = std::max(1.0, high - low + 1);
        }
        const bool invert = pi == gdcm::PhotometricInterpretation::MONOCHROME1;
        for (qint64 i = 0; i < count; ++i) {
            if (stopAt(i, window ? 0 : 1, window ? 1 : 2))
                return StoppedFailure();
            // The linear window function of the standard.
            const double x = value(i);
            double y;
            if (width <= 1)
                y = x < centre ? 0 : 255;
            else if (x <= centre - 0.5 - (width - 1) / 2)
                y = 0;
            else if (x > centre - 0.5 + (width - 1) / 2)
                y = 255;
            else
                y = ((x - (centre - 0.5)) / (width - 1) + 0.5) * 255;
            int g = std::clamp(int(std::lround(y)), 0, 255);
            if (invert)
                g = 255 - g;
            reinterpret_cast<QRgb *>(out.scanLine(int(i / w)))[i % w] = qRgb(g, g, g);
        }
    }
    TDecodedPicture result;
    result.Image = std::move(out);
    return result;
}
