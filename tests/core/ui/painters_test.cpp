/*
 * Checks the hand-drawn flags, bird emblem, starfield, sweep band and logo by rendering them off
 * screen and reading single pixels, and by comparing the figures behind the drawing. The helpers
 * paint onto a transparent image of a given size, so sample points are tied to that size and have
 * to move with it. The animated widgets take a ManualClock, which makes their phase depend on
 * advance() alone and the expected values exact to work out.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <functional>

#include "app/core/async_kit.h"
#include "app/core/ui/bird_emblem_painter.h"
#include "app/core/ui/brand_mark.h"
#include "app/core/ui/country_flag_painter.h"
#include "app/core/ui/google_logo.h"
#include "app/core/ui/starfield_background.h"
#include "app/core/ui/sweep_band.h"

namespace zavro::ui {
namespace {

// The image is cleared first because a new QImage holds undefined pixels. Its format is
// premultiplied and pixel() returns the stored value, so a colour reads true where the alpha is
// 255 and is scaled down elsewhere.
QImage render(QSize size, const std::function<void(QPainter&, QSizeF)>& paint) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paint(painter, QSizeF(size));
    return image;
}

// The sample points in the stripe table assume the default 60 × 40 size.
QImage flag(const QString& code, QSize size = {60, 40}) {
    return render(size, [&](QPainter& p, QSizeF s) { CountryFlagPainter(code).paint(p, s); });
}

QImage bird(BirdVisualState state, double phase, QSize size = {200, 200}) {
    return render(size,
                  [&](QPainter& p, QSizeF s) { BirdEmblemPainter(state, phase).paint(p, s); });
}

// Forces the alpha to 255, so a comparison looks at the colour channels alone.
QRgb opaque(int x, int y, const QImage& image) { return image.pixel(x, y) | 0xFF000000u; }

TEST(CountryFlagPainter, DrawsStripesFlagsAndBadgesByTheNormalisedCode) {
    struct Stripe {
        const char* code;
        QPoint at;
        QRgb colour;
    };
    // Points are chosen well inside an area, away from smoothed edges. Three horizontal stripes on
    // 40 rows are about 13.3 high, so rows 6, 20 and 34 fall in one each; three vertical ones on
    // 60 columns are 20 wide, hence 8, 30 and 52.
    const Stripe stripes[] = {
        {"DE", {30, 6}, 0xFF111111},  {"DE", {30, 20}, 0xFFDD0000}, {"DE", {30, 34}, 0xFFFFCE00},
        {"RU", {30, 20}, 0xFF0039A6}, {"IR", {30, 34}, 0xFFDA0000}, {"FR", {8, 20}, 0xFF0055A4},
        {"FR", {30, 20}, 0xFFFFFFFF}, {"FR", {52, 20}, 0xFFEF4135}, {"GB", {30, 20}, 0xFFC8102E},
        {"GB", {20, 4}, 0xFF012169},  {"CN", {4, 36}, 0xFFDE2910},  {"CN", {16, 13}, 0xFFFFDE00},
    };
    for (const Stripe& s : stripes) {
        EXPECT_EQ(flag(s.code).pixel(s.at), s.colour)
            << s.code << " " << s.at.x() << "," << s.at.y();
    }
    // Spaces and letter case do not matter, and GB with UK, like USA with US, name the same flag.
    EXPECT_EQ(flag(" de "), flag("DE"));
    EXPECT_EQ(flag("gb"), flag("UK"));
    EXPECT_EQ(flag("USA"), flag("US"));
    EXPECT_NE(flag("US"), flag("UA"));
    EXPECT_EQ(flag("US").pixel(4, 20), 0xFFE5E7EBu);

    for (const auto& [code, label] :
         {std::pair{"US", "US"}, std::pair{"usa", "US"}, std::pair{"X", "X"}, std::pair{"", "--"},
          std::pair{"  ", "--"}}) {
        // A blank code gives two dashes, not an empty badge, and a single letter is kept as it is.
        EXPECT_EQ(CountryFlagPainter::badgeLabel(code), label) << code;
    }
    EXPECT_NE(flag(""), flag("DE"));
}

TEST(CountryFlagPainter, CornersStayCleanTheOutlineInsideAndStarsFollowTheShorterSide) {
    const QImage de = flag("DE");
    // The corners are rounded, so the outermost corner pixels stay fully transparent.
    EXPECT_EQ(qAlpha(de.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(de.pixel(59, 39)), 0);
    // The 1-pixel outline darkens the outermost row of the top stripe's edge, inside the box.
    EXPECT_LT(qRed(de.pixel(30, 39)), 0xFF);
    EXPECT_GT(qAlpha(de.pixel(30, 0)), 200);

    // Wide canvas: stripes stretch to the far edge, the large star keeps its radius.
    const QImage wide = flag("DE", {240, 40});
    EXPECT_EQ(wide.pixel(236, 20), 0xFFDD0000u);
    const QImage cn = flag("CN", {240, 40});
    // The centre follows the width, 0.26 × 240 = 62.4, while the radius follows the shorter side.
    // Row 2 in the next check is 11 pixels above the centre, outside the radius of 7.2; a radius
    // that grew with the width would cover it.
    EXPECT_EQ(cn.pixel(62, 13), 0xFFFFDE00u);            // large star centre, 0.26 w
    EXPECT_EQ(opaque(62, 2, cn) & 0xFFFFFF, 0xDE2910u);  // beyond R = 7.2 above it

    // Another spelling of the same country still asks for a repaint.
    EXPECT_TRUE(CountryFlagPainter("DE").shouldRepaint(CountryFlagPainter(" de")));
    EXPECT_FALSE(CountryFlagPainter("DE").shouldRepaint(CountryFlagPainter("DE")));
}

TEST(BirdEmblemPainter, PhaseZeroFigures) {
    // The values fit 255 × (0.5 + 0.5 × sin(0.4 j)): j = 0 gives 127.5, rounded to 128, and j = 1
    // gives 177.
    const int dots[] = {128, 177, 219, 246, 255, 243};
    for (int j = 0; j < 6; ++j) EXPECT_EQ(BirdEmblemPainter::dotAlpha(j, 0), dots[j]) << j;
    EXPECT_NEAR(BirdEmblemPainter::dotRadius(0, 0), 0.014, 1e-3);
    EXPECT_NEAR(BirdEmblemPainter::dotRadius(4, 0), 0.020, 1e-3);
    const int lines[] = {89, 108, 121};
    for (int j = 0; j < 3; ++j) EXPECT_EQ(BirdEmblemPainter::speedLineAlpha(j, 0), lines[j]) << j;
    EXPECT_DOUBLE_EQ(BirdEmblemPainter::wingAngle(BirdVisualState::connecting, 0), -22);
    EXPECT_NEAR(BirdEmblemPainter::wingAngle(BirdVisualState::connecting, 0.25), -12, 1e-9);
    EXPECT_NEAR(BirdEmblemPainter::wingAngle(BirdVisualState::connected, 0.25), -16, 1e-9);
    EXPECT_EQ(birdVisualStateText(BirdVisualState::connecting), "BirdVisualState.connecting");
}

TEST(BirdEmblemPainter, EachStateDrawsItsOwnLayers) {
    // Samples on a 200 × 200 canvas: the perch (grid 30, 83), the shadow (48, 88), dot 0 of the
    // connecting ring (0.92 w, 0.5 h) and speed line 1 (grid 4, 56).
    const QPoint perch(60, 166), shadow(96, 176), dot(184, 100), speedLine(8, 112);
    struct Case {
        BirdVisualState state;
        bool perch, shadow, dot, speedLine;
    };
    // The connecting state has a perch too, but higher up, so the shared sample point misses it;
    // it is checked after the loop.
    const Case cases[] = {
        {BirdVisualState::mini, false, false, false, false},
        {BirdVisualState::idle, true, true, false, false},
        {BirdVisualState::connecting, false, true, true, false},
        {BirdVisualState::connected, true, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(birdVisualStateText(c.state).toStdString());
        // Several phases show that a layer belongs to its state throughout the cycle and does not
        // come and go with the animation.
        for (const double phase : {0.0, 0.3, 0.7}) {
            const QImage image = bird(c.state, phase);
            // The perch must be fully opaque, while for the other layers a trace of paint is
            // enough.
            EXPECT_EQ(qAlpha(image.pixel(perch)) == 255, c.perch) << phase;
            EXPECT_EQ(qAlpha(image.pixel(shadow)) > 0, c.shadow) << phase;
            EXPECT_EQ(qAlpha(image.pixel(dot)) > 0, c.dot) << phase;
            EXPECT_EQ(qAlpha(image.pixel(speedLine)) > 0, c.speedLine) << phase;
        }
    }
    // The connecting perch sits higher, at 77.
    EXPECT_EQ(qAlpha(bird(BirdVisualState::connecting, 0).pixel(60, 154)), 255);
    // On a wide canvas the ring's distance follows the width: dot 0 at 0.92 w.
    EXPECT_GT(qAlpha(bird(BirdVisualState::connecting, 0, {400, 200}).pixel(368, 100)), 0);
}

TEST(BirdEmblemPainter, RepaintsWhenTheStateOrThePhaseChanges) {
    const BirdEmblemPainter base(BirdVisualState::idle, 0.5);
    EXPECT_FALSE(base.shouldRepaint(BirdEmblemPainter(BirdVisualState::idle, 0.5)));
    EXPECT_TRUE(base.shouldRepaint(BirdEmblemPainter(BirdVisualState::idle, 0.51)));
    EXPECT_TRUE(base.shouldRepaint(BirdEmblemPainter(BirdVisualState::mini, 0.5)));
}

TEST(BrandMark, PeriodAndBobFollowTheStateOnTheInjectedClock) {
    ManualClock clock;
    // The same manual clock fills both clock arguments, so time stands still between calls to
    // advance().
    BrandMark mark(BirdVisualState::idle, 80, nullptr, clock, clock);
    EXPECT_EQ(mark.period(), Millis(4000));
    // 1000 of 4000 ms is a quarter of the cycle.
    clock.advance(Millis(1000));
    EXPECT_NEAR(mark.phase(), 0.25, 1e-9);

    mark.setVisualState(BirdVisualState::connecting);
    EXPECT_EQ(mark.period(), Millis(800));
    EXPECT_NEAR(mark.phase(), 0.0, 1e-9);  // a new period restarts the cycle
    clock.advance(Millis(200));
    EXPECT_NEAR(mark.phase(), 0.25, 1e-9);
    // One whole 800 ms period more brings the phase back to the same 0.25.
    clock.advance(Millis(800));
    EXPECT_NEAR(mark.phase(), 0.25, 1e-9);
    // Setting the state it already has must not restart the cycle, or the phase would drop to 0.
    mark.setVisualState(BirdVisualState::connecting);
    EXPECT_NEAR(mark.phase(), 0.25, 1e-9);

    struct Bob {
        BirdVisualState state;
        double lift;
        double scale;
    };
    for (const Bob& b :
         {Bob{BirdVisualState::idle, 0, 1}, Bob{BirdVisualState::connecting, 1, 1.02},
          Bob{BirdVisualState::connected, 8, 1}, Bob{BirdVisualState::mini, 6, 1}}) {
        SCOPED_TRACE(birdVisualStateText(b.state).toStdString());
        // Qt's y grows downwards, so a lift is negative: the mark is highest at a quarter of the
        // cycle and lowest at three quarters.
        EXPECT_NEAR(BrandMark::offsetAt(b.state, 0.25).y(), -b.lift, 1e-9);
        EXPECT_NEAR(BrandMark::offsetAt(b.state, 0.75).y(), b.lift, 1e-9);
        EXPECT_NEAR(BrandMark::scaleAt(b.state, 0.25), b.scale, 1e-9);
        // The widget keeps room for the bob: nothing is clipped.
        mark.setVisualState(b.state);
        for (const double t : {0.25, 0.75}) {
            EXPECT_TRUE(QRectF(mark.rect()).contains(mark.markRect(t))) << t;
        }
    }
}

TEST(StarfieldBackground, StarsComeFromTheirIndexAndStartAfterTheirDelay) {
    struct Expected {
        double left, top, size;
        int duration, delay;
    };
    // Particles have no random part, so fixed figures can be expected. The delays, for instance,
    // are multiples of 1096 ms: 1096, 2192, 3288.
    const Expected first[] = {{0.14051, 0.80829, 4.603, 4370, 1096},
                              {0.23102, 0.71658, 4.206, 5740, 2192},
                              {0.32153, 0.62487, 3.809, 4110, 3288}};
    for (int j = 0; j < 3; ++j) {
        const StarParticle star = StarParticle::at(j);
        EXPECT_NEAR(star.left, first[j].left, 1e-5) << j;
        EXPECT_NEAR(star.top, first[j].top, 1e-5) << j;
        EXPECT_NEAR(star.size, first[j].size, 1e-3) << j;
        EXPECT_EQ(star.duration.count(), first[j].duration) << j;
        EXPECT_EQ(star.delay.count(), first[j].delay) << j;
    }
    EXPECT_DOUBLE_EQ(StarParticle::scaleAt(0), 1.0);
    EXPECT_DOUBLE_EQ(StarParticle::opacityAt(0), 0.125);

    ManualClock clock;
    StarfieldBackground field(3, nullptr, clock, clock);
    field.resize(200, 200);
    field.show();
    // Past star 0's delay of 1096 ms by 4 ms, but well before star 1's 2192 ms.
    clock.advance(Millis(1100));
    EXPECT_TRUE(field.starRunning(0));
    EXPECT_FALSE(field.starRunning(1));
    // Back and forth: 4 ms past the end of its first 4.37 s sweep, star 0 is on its way back.
    clock.advance(Millis(4370));
    // Star 0 has run 1100 + 4370 − 1096 = 4374 ms, which is 4 ms into the return sweep.
    EXPECT_NEAR(field.starValue(0), 1 - 4.0 / 4370, 1e-6);

    // A star whose timer fires while the field is hidden stays at rest.
    StarfieldBackground hidden(3, nullptr, clock, clock);
    // The clock already stands at 5470 ms, yet this field's delays count afresh.
    hidden.show();
    clock.advance(Millis(1100));
    hidden.hide();
    // Now 2300 ms in, past star 1's 2192 ms delay, which ran out while hidden. Star 0 had started
    // before hide() and still counts as running.
    clock.advance(Millis(1200));
    EXPECT_TRUE(hidden.starRunning(0));
    EXPECT_FALSE(hidden.starRunning(1));
    EXPECT_DOUBLE_EQ(hidden.starValue(1), 0.0);
}

TEST(SweepBand, CrossesOneWindowWidthEitherSide) {
    // The offset runs evenly from one width left to one width right, (2v − 1) × width, so v = 0.5
    // gives 0.
    EXPECT_DOUBLE_EQ(SweepBand::bandOffset(0, 300), -300);
    EXPECT_DOUBLE_EQ(SweepBand::bandOffset(1, 300), 300);
    ManualClock clock;
    // Alone, the band's component is its window: at v = 0.5 the band rests at its left edge.
    GlowPulse glow(Millis(2000), 0.2, nullptr, clock, clock);
    glow.resize(200, 20);
    // Half of the 2000 ms period, hence v = 0.5.
    clock.advance(Millis(1000));
    const QImage image = glow.grab().toImage();
    // The band's middle is at 0.175 × 200 = 35, where the 0.2 opacity gives an alpha of about 51.
    // It fades towards the left edge and is gone by the middle of the widget.
    EXPECT_NEAR(qAlpha(image.pixel(35, 10)), 0.2 * 255, 6);  // the band's middle at 0.175 w
    EXPECT_LT(qAlpha(image.pixel(2, 10)), 10);
    EXPECT_LT(qAlpha(image.pixel(100, 10)), 2);
    // The offset is now 0.5 × 200 = 100, which moves the band's middle from 35 to 135.
    clock.advance(Millis(500));  // v = 0.75: half a window to the right, out of sight
    EXPECT_LT(qAlpha(glow.grab().toImage().pixel(35, 10)), 2);
}

TEST(GoogleLogo, ColourOrMutedGreyAndOneAccessibleName) {
    const QPoint blueBar(26, 18);  // (13, 9) on the 18-unit square, inside the blue segment
    const QImage colour =
        render({36, 36}, [](QPainter& p, QSizeF s) { GoogleLogoPainter(false).paint(p, s); });
    EXPECT_EQ(colour.pixel(blueBar), 0xFF4285F4u);
    const QImage muted =
        render({36, 36}, [](QPainter& p, QSizeF s) { GoogleLogoPainter(true).paint(p, s); });
    const QColor grey = QColor::fromRgba(muted.pixel(blueBar)).toRgb();
    EXPECT_NEAR(grey.alpha(), 140, 2);
    // The stored channels are premultiplied, so they are scaled back by 255 / alpha first. For
    // example, 0x98 (152) at alpha 140 is stored as 83 and comes back as 151, which the tolerance
    // of 3 allows.
    EXPECT_NEAR(grey.red() * 255 / grey.alpha(), 0x98, 3);
    EXPECT_NEAR(grey.blue() * 255 / grey.alpha(), 0xB3, 3);
    EXPECT_TRUE(GoogleLogoPainter(true).shouldRepaint(GoogleLogoPainter(false)));
    EXPECT_FALSE(GoogleLogoPainter(true).shouldRepaint(GoogleLogoPainter(true)));
    GoogleLogo logo(18, true);
    EXPECT_EQ(logo.accessibleName(), "Google");
}

}  // namespace
}  // namespace zavro::ui
