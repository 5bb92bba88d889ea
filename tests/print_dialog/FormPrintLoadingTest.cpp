// The picture loads on a thread of its own: the window answers while it decodes, a newer load
// stops the one running and that one's picture is never shown, closing the window stops it.
// A gate in the decode holds the load as long as a large file would take.
#include "FormPrintFixture.h"

#include "imaging/decoders/DecodeContext.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Holds the loading thread until Released, or until the load is asked to stop (noted in
// StopSeen); after 30 s it lets go anyway, so a fault fails the test instead of hanging it.
// Shared with the hook, as a stopped load's thread may reach it after the test has ended.
struct TLoadGate
{
    std::atomic<bool> Released{false};
    std::atomic<bool> Entered{false};
    std::atomic<bool> StopSeen{false};
    std::atomic<bool> TimedOut{false};
    std::atomic<int> Calls{0};
    int Pass = 0; // calls let through before the gate holds (the first comes before the decode)

    static std::function<void(const TDecodeContext &)> Hook(const std::shared_ptr<TLoadGate> &Gate)
    {
        return [Gate](const TDecodeContext &Context) {
            TLoadGate *g = Gate.get();
            if (g->Calls++ < g->Pass)
                return;
            g->Entered = true;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!g->Released) {
                if (Context.StopRequested()) {
                    g->StopSeen = true;
                    return;
                }
                if (std::chrono::steady_clock::now() > deadline) {
                    g->TimedOut = true;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        };
    }

    // Whether the held load saw its stop flag; a stopped load's thread looks at it within a few
    // milliseconds, which the caller need not have waited for.
    bool WaitForStop() const
    {
        for (int i = 0; i < 1000 && !StopSeen; ++i)
            QTest::qWait(5);
        return StopSeen;
    }
};

QString WriteSolid(const QString &Folder, const QString &Name, int Width, int Height, QColor Colour)
{
    QImage image(Width, Height, QImage::Format_RGB32);
    image.fill(Colour);
    const QString path = Folder + QLatin1Char('/') + Name;
    EXPECT_TRUE(image.save(path));
    return path;
}

// Pixels of Image within a few levels of Colour.
int CountColour(const QImage &Image, QColor Colour)
{
    int count = 0;
    const QImage rgb = Image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            if (qAbs(qRed(row[x]) - Colour.red()) < 8 && qAbs(qGreen(row[x]) - Colour.green()) < 8
                && qAbs(qBlue(row[x]) - Colour.blue()) < 8)
                ++count;
    }
    return count;
}

class TPaintCounter : public QObject
{
public:
    int Paints = 0;
    bool eventFilter(QObject *Watched, QEvent *Event) override
    {
        if (Event->type() == QEvent::Paint)
            ++Paints;
        return QObject::eventFilter(Watched, Event);
    }
};

} // namespace

// While the picture decodes, the event loop turns: timers fire, the preview repaints, an edit is
// taken (and kept by the layout that follows); the preview says the picture is on its way and
// save is off until it is there.
TEST_F(FormPrintTest, TheWindowAnswersWhileThePictureLoads)
{
    const QColor green(20, 160, 60);
    const QString picture = WriteSolid(Dir.path(), QStringLiteral("green.png"), 1200, 800, green);
    TFormPrint *f = Open({picture});
    f->show();
    auto gate = std::make_shared<TLoadGate>();
    f->DuringPictureLoad = TLoadGate::Hook(gate);
    TPaintCounter painted;
    Find<TPreviewView>(f, "Image32")->installEventFilter(&painted);

    struct
    {
        bool Loading = false;
        QString Message;
        bool Save = true;
        int Ticks = 0;
        int Paints = 0;
    } seen;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (!gate->Entered)
            return; // the loading thread has not reached the decode yet
        ++seen.Ticks;
        if (seen.Ticks == 1) {
            seen.Loading = f->PictureLoading();
            seen.Message = Find<QLabel>(f, "PreviewMessage")->isVisible() ? Find<QLabel>(f, "PreviewMessage")->text() : QString();
            seen.Save = Find<QPushButton>(f, "SaveAsButton")->isEnabled();
            Find<TsKdDecimalSpinEdit>(f, "CalendarsEdit")->SetValue(4);
            painted.Paints = 0;
            Find<TPreviewView>(f, "Image32")->update();
        } else if (seen.Ticks == 5) {
            seen.Paints = painted.Paints;
            gate->Released = true;
        }
    });
    ticker.start();
    f->TimerStartTimer();
    ticker.stop();

    EXPECT_FALSE(gate->TimedOut);
    EXPECT_GE(seen.Ticks, 5);
    EXPECT_TRUE(seen.Loading);
    EXPECT_EQ(seen.Message, QStringLiteral("Загрузка изображения..."));
    EXPECT_FALSE(seen.Save);
    EXPECT_GE(seen.Paints, 1);

    EXPECT_FALSE(f->PictureLoading());
    EXPECT_TRUE(f->PictureLoaded());
    EXPECT_FALSE(Find<QLabel>(f, "PreviewMessage")->isVisible());
    EXPECT_TRUE(Find<QPushButton>(f, "SaveAsButton")->isEnabled());
    EXPECT_EQ(f->OriginalWidth, 1200);
    EXPECT_EQ(f->OriginalHeight, 800);
    // The copies typed while it loaded are laid out: placement "fit", one copy a sheet.
    EXPECT_EQ(int(Find<TsKdDecimalSpinEdit>(f, "CalendarsEdit")->Value()), 4);
    ASSERT_EQ(f->Pages.size(), 4u);
    EXPECT_GT(CountColour(f->Pages[0].Image(), green), 0);
    EXPECT_GT(CountColour(Find<TPreviewView>(f, "Image32")->Bitmap(), green), 0);
}

// A second load while the first decodes (a hand-over, another picture): the first is stopped
// through its decode's stop flag, and its picture shows nowhere, not even for one layout.
TEST_F(FormPrintTest, ANewerLoadStopsTheRunningOneUnseen)
{
    const QColor red(220, 30, 30), blue(30, 60, 220);
    const QString first = WriteSolid(Dir.path(), QStringLiteral("red.png"), 1200, 800, red);
    const QString second = WriteSolid(Dir.path(), QStringLiteral("blue.png"), 800, 1200, blue);
    TFormPrint *f = Open({first});
    f->show();
    auto gate = std::make_shared<TLoadGate>();
    f->DuringPictureLoad = TLoadGate::Hook(gate);
    int layouts = 0, redLayouts = 0;
    f->DuringPreviewLayout = [&] {
        ++layouts;
        if (CountColour(f->PrewIMG.Image(), red) > 0)
            ++redLayouts;
    };
    bool secondDone = false;
    QTimer::singleShot(0, f, [&] {
        f->DuringPictureLoad = nullptr;
        f->PathStr = second;
        f->TimerStartTimer();
        secondDone = true;
    });
    f->TimerStartTimer();

    EXPECT_TRUE(secondDone);
    EXPECT_TRUE(gate->WaitForStop());
    EXPECT_FALSE(gate->TimedOut);
    EXPECT_GT(layouts, 0);
    EXPECT_EQ(redLayouts, 0);
    EXPECT_FALSE(f->PictureLoading());
    EXPECT_EQ(f->OriginalWidth, 800);
    EXPECT_EQ(f->OriginalHeight, 1200);
    EXPECT_EQ(Find<QComboBox>(f, "OrientationBox")->currentIndex(), 1); // upright, as the second picture is
    EXPECT_EQ(CountColour(f->PrewIMG.Image(), red), 0);
    EXPECT_GT(CountColour(f->PrewIMG.Image(), blue), 0);
    ASSERT_FALSE(f->Pages.empty());
    for (const TBitmap32 &sheet : f->Pages) {
        EXPECT_EQ(CountColour(sheet.Image(), red), 0);
        EXPECT_GT(CountColour(sheet.Image(), blue), 0);
    }
}

// Closing the window while the picture decodes stops the load at once; nothing is laid out.
TEST_F(FormPrintTest, ClosingWhileThePictureLoadsStopsTheLoad)
{
    const QString picture = WriteSolid(Dir.path(), QStringLiteral("green.png"), 1200, 800, QColor(20, 160, 60));
    TFormPrint *f = Open({picture});
    f->show();
    auto gate = std::make_shared<TLoadGate>();
    f->DuringPictureLoad = TLoadGate::Hook(gate);
    int layouts = 0;
    f->DuringPreviewLayout = [&] { ++layouts; };
    QTimer::singleShot(0, f, [f] { Find<QPushButton>(f, "CancelButton")->click(); });
    f->TimerStartTimer();
    EXPECT_TRUE(gate->WaitForStop());
    EXPECT_FALSE(gate->TimedOut);
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(f->result(), 2);
    EXPECT_FALSE(f->PictureLoading());
    EXPECT_FALSE(f->PictureLoaded());
    EXPECT_EQ(layouts, 0);
}

// A reload whose file has become unreadable: the preview says why, as on a first load, and the
// picture laid out before is gone with save.
TEST_F(FormPrintTest, AReloadThatFailsShowsWhyAndDropsTheOldPicture)
{
    const QString picture = WriteSolid(Dir.path(), QStringLiteral("picture.png"), 1200, 800, QColor(20, 160, 60));
    TFormPrint *f = Open({picture});
    f->show();
    f->TimerStartTimer();
    ASSERT_TRUE(Find<QPushButton>(f, "SaveAsButton")->isEnabled());
    {
        QFile file(picture);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("no picture at all");
    }
    f->TimerStartTimer();
    EXPECT_TRUE(Find<QLabel>(f, "PreviewMessage")->isVisible());
    EXPECT_EQ(Find<QLabel>(f, "PreviewMessage")->text(), QStringLiteral("Не удалось прочитать изображение:\n") + QDir::toNativeSeparators(picture)
                                             + QStringLiteral("\nНеверный формат изображения"));
    EXPECT_TRUE(f->PrewIMG.Empty());
    EXPECT_EQ(f->OriginalWidth, 0);
    EXPECT_FALSE(Find<QPushButton>(f, "SaveAsButton")->isEnabled());
}

// A decoder that tells its progress (our PSD reader, every 64 rows) has it shown on the preview.
TEST_F(FormPrintTest, TheLoadingMessageTellsHowFarTheDecodeIs)
{
    // A Photoshop document of 1000 x 800 RGB pixels at 8 bits, uncompressed, all grey.
    const auto be16 = [](int v) {
        QByteArray b(2, '\0');
        b[0] = char((v >> 8) & 0xFF);
        b[1] = char(v & 0xFF);
        return b;
    };
    const auto be32 = [&](int v) { return be16(v >> 16) + be16(v & 0xFFFF); };
    const QByteArray psd = QByteArray("8BPS") + be16(1) + QByteArray(6, '\0') + be16(3) + be32(800) + be32(1000)
                           + be16(8) + be16(3) + be32(0) + be32(0) + be32(0) + be16(0)
                           + QByteArray(3 * 800 * 1000, char(128));
    const QString picture = Dir.path() + QStringLiteral("/grey.psd");
    {
        QFile file(picture);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(psd);
    }
    TFormPrint *f = Open({picture});
    f->show();
    auto gate = std::make_shared<TLoadGate>();
    gate->Pass = 2; // held at the decode's second report
    f->DuringPictureLoad = TLoadGate::Hook(gate);
    QString shown;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (gate->Entered && Find<QLabel>(f, "PreviewMessage")->text().endsWith(QLatin1Char('%'))) {
            shown = Find<QLabel>(f, "PreviewMessage")->text();
            gate->Released = true;
        }
        if (gate->TimedOut)
            gate->Released = true;
    });
    ticker.start();
    f->TimerStartTimer();
    ticker.stop();
    EXPECT_FALSE(gate->TimedOut);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Загрузка изображения\\.\\.\\. [0-9]{1,2} %$")).match(shown).hasMatch())
        << shown.toStdString();
    EXPECT_FALSE(Find<QLabel>(f, "PreviewMessage")->isVisible());
    EXPECT_EQ(f->OriginalWidth, 1000);
    EXPECT_EQ(f->OriginalHeight, 800);
}
