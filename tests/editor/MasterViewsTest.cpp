// The MASTER page's views: level meters from the published master levels,
// the loudness read-out of a measured signal, and the graphic EQ's curve and
// flatten.
#include "EditorTestSupport.h"
#include "TestSupport.h"
#include "core/PluginProcessor.h"
#include "editor/GraphicEQ.h"
#include "editor/LufsView.h"
#include "editor/Meters.h"
#include "editor/Theme.h"
#include <gtest/gtest.h>
#include <cmath>

namespace
{
// Stores levels, gain reductions and loudness values in the processor's master bus, or runs a sine
// through its meter, and checks what the views make of them: fields, texts, pixels and repaint
// requests. The usual order is store, update(), then picture, because a stored level reaches the
// meter view through update(). The equaliser tests go through the host parameters instead, and
// read back the curve, the sliders and the notifications. Each test gets a new processor from the
// fixture, but the theme and panel opacity are globals shared by the whole run, so they are set
// again around the tests.
struct MasterViews : ::testing::Test
{
    void SetUp() override
    {
        zui::applyTheme (1);
        zui::panelAlpha = 0.35f;
    }
    // The screenshot test leaves the last theme applied; putting theme 1 back keeps that from
    // reaching tests in other fixtures.
    void TearDown() override { zui::applyTheme (1); }
    ZunoVSTProcessor proc;
};

// The topmost row in column x where two snapshots differ, or -1.
int firstDifferentRow (const juce::Image& a, const juce::Image& b, int x)
{
    // Scanning from the top means the first hit is the highest changed row, which for a level bar
    // is the top of its fill or hold marker. Only a's height is scanned, so both pictures must
    // have the same size.
    for (int y = 0; y < a.getHeight(); ++y)
        if (! ztest::near (a.getPixelAt (x, y), b.getPixelAt (x, y), 1))
            return y;
    return -1;
}

// True when some pixel inside r has colour c.
bool hasColour (const juce::Image& img, juce::Rectangle<int> r, juce::Colour c)
{
    // getBottom() and getRight() lie one past the rectangle, hence the strict comparisons. Text is
    // anti-aliased, so one pixel near the full colour is enough; the blended edge pixels need not
    // match.
    for (int y = r.getY(); y < r.getBottom(); ++y)
        for (int x = r.getX(); x < r.getRight(); ++x)
            if (ztest::near (img.getPixelAt (x, y), c, 4))
                return true;
    return false;
}

// Takes the value in the parameter's own units, such as decibels or a choice index, and normalises
// it, because the host interface works in 0 to 1. The id must exist: the parameter is used without
// a null check.
void setParam (ZunoVSTProcessor& p, const char* id, float value)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}
} // namespace

TEST_F (MasterViews, MeterBarFollowsThePublishedLevel)
{
    auto& bus = proc.engine.master;
    zui::Meters m (bus);
    // The view's size fixes every pixel position used below, so changing it means working out barH
    // and the column positions again.
    m.setSize (160, 316); // bars 300 high over the 16 px letter strip
    const float barH = 300.0f;
    const int leftBarX = 26 + 2 + 5; // a column inside the left bar

    bus.peakL.store (0.0f);
    bus.peakR.store (0.0f);
    // More updates than the peak hold lasts, so no marker from an earlier level can be left in the
    // reference picture.
    for (int i = 0; i < 50; ++i)
        m.update();
    // Zero has no finite decibel value, so the level stops at exactly -60, which is below the -48
    // dB foot of the scale and leaves the bar empty.
    EXPECT_EQ (m.levelL, -60.0f) << "silence";
    const auto empty = ztest::snapshot (m);

    struct Case
    {
        float peak, db;
    };
    // The second case is quieter than the first and the last is above the scale. A peak of 2.0
    // reads 6.02 dB, past the +3 dB end, so the fraction has to stop at 1 for the expected top to
    // be row 0.
    for (const auto& k : { Case { 0.5f, -6.0206f }, Case { 0.01f, -40.0f }, Case { 1.0f, 0.0f }, Case { 2.0f, 6.0206f } })
    {
        // A new view for each case: with a shared one, the hold marker from the 0.5 peak would
        // still stand near the top when 0.01 is shown, and would be found as the first differing
        // row.
        zui::Meters fresh (bus);
        fresh.setSize (160, 316);
        bus.peakL.store (k.peak);
        fresh.update();
        EXPECT_NEAR (fresh.levelL, k.db, 1e-3f);
        const auto img = ztest::snapshot (fresh);
        // The fill's top is the level's height on the -48 .. +3 dB scale; the
        // hold marker starts one pixel above it.
        const float top = barH - barH * zui::Meters::fraction (k.db);
        // For a peak of 0.5 the fraction is (48 - 6.02) / 51 = 0.823, so the fill is about 247
        // pixels high, its top is at row 53 and the marker begins at 52. The tolerance leaves room
        // for rounding to whole rows.
        EXPECT_NEAR (firstDifferentRow (empty, img, leftBarX), top - 1.0f, 1.5f) << k.db << " dB";
        EXPECT_EQ (firstDifferentRow (empty, img, 26 + 2 + 48 + 4 + 5), -1) << "the right bar stays empty";
    }
    EXPECT_FLOAT_EQ (zui::Meters::fraction (0.0f), 48.0f / 51.0f);
}

TEST_F (MasterViews, PeakHoldStaysFortyFiveUpdatesThenDrops)
{
    auto& bus = proc.engine.master;
    zui::Meters m (bus);
    bus.peakL.store (1.0f);
    m.update();
    EXPECT_EQ (m.holdL, 0.0f);
    bus.peakL.store (0.1f);
    // Counting starts at 1 because the update that caught the peak is the first of the 45. The
    // loop makes the other 44, and the update after it is the first that may drop the marker.
    for (int i = 1; i < zui::Meters::holdUpdates; ++i)
    {
        m.update();
        ASSERT_EQ (m.holdL, 0.0f) << "update " << i;
    }
    m.update();
    // 0.1 is -20 dB: the marker falls straight to the present level and does not slide down
    // through the values between.
    EXPECT_NEAR (m.holdL, -20.0f, 1e-3f) << "dropped at once after 45 updates";

    // A louder peak restarts the hold at once; a steady level keeps it equal.
    bus.peakL.store (0.5f);
    m.update();
    EXPECT_NEAR (m.holdL, -6.02f, 0.01f);
    // The count is back at its full length, so the new peak gets a whole hold time and not the
    // rest of the previous one.
    EXPECT_EQ (m.holdTicksL, zui::Meters::holdUpdates);
    // A hundred updates run through more than two hold times, so this also covers the moment when
    // a hold ends while the level has not changed.
    for (int i = 0; i < 100; ++i)
        m.update();
    EXPECT_NEAR (m.holdL, m.levelL, 1e-6f);
}

TEST_F (MasterViews, GainReductionBarsHangFromTheTopOnAnEighteenDecibelScale)
{
    auto& bus = proc.engine.master;
    zui::Meters m (bus);
    m.setSize (200, 236); // reduction columns: area 220 high above a 16 px label
    // Repeats the view's own layout sum: at width 200 the level part takes 110 and each reduction
    // column (200 - 110 - 10 - 6) / 2 = 37. The probes then sit mid-column at x = 138 and x = 181.
    const float w = 200.0f, meterW = 0.55f * w, gap = 10.0f, grW = (w - meterW - gap - 6.0f) / 2.0f;
    const int compX = (int) (meterW + gap + grW / 2.0f), limitX = (int) (meterW + gap + grW + 6.0f + grW / 2.0f);
    const auto mod = zui::Colours::mod;

    struct Case
    {
        float comp, limit;
    };
    // The cases cover a bar within the scale, one beyond it (30 dB), one exactly at its end (18
    // dB), one at rest and a negative reduction, which has to draw as an empty bar.
    for (const auto& k : { Case { 9.0f, 0.0f }, Case { 4.5f, 30.0f }, Case { -3.0f, 18.0f } })
    {
        bus.compGr.store (k.comp);
        bus.limitGr.store (k.limit);
        m.update();
        const auto img = ztest::snapshot (m);
        for (const auto& [x, gr] : { std::pair { compX, k.comp }, std::pair { limitX, k.limit } })
        {
            // 9 dB is half of 18 and fills 110 of the 220 rows, 4.5 dB fills 55, and 30 dB is held
            // at 220. The probes keep three rows away from the computed edge so that its
            // anti-aliasing does not matter.
            const int filled = (int) std::round (220.0f * juce::jlimit (0.0f, 1.0f, gr / 18.0f));
            if (filled > 4)
            {
                EXPECT_TRUE (ztest::near (img.getPixelAt (x, filled - 3), mod, 4)) << gr << " dB: inside the bar";
            }
            if (filled < 190) // clear of the number at the foot
            {
                EXPECT_FALSE (ztest::near (img.getPixelAt (x, filled + 3), mod, 4)) << gr << " dB: below the bar";
            }
        }
    }
}

TEST_F (MasterViews, ReductionNumbersReadZeroWithoutASign)
{
    // A limiter at rest reports a hair below zero (its gain a hair above 1):
    // the number under LIMIT must look exactly as it does at zero.
    auto& bus = proc.engine.master;
    zui::Meters m (bus);
    m.setSize (200, 236);
    auto shown = [&] (float comp, float limit) {
        bus.compGr.store (comp);
        bus.limitGr.store (limit);
        m.update();
        return ztest::snapshot (m);
    };
    // Compares exactly, without the tolerance used elsewhere, because a faint minus sign is just
    // the kind of difference to be found.
    auto same = [] (const juce::Image& a, const juce::Image& b) {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    };
    const auto zero = shown (0.0f, 0.0f);
    EXPECT_TRUE (same (shown (-0.00001f, -0.00002f), zero));
    // -0.049 rounds to zero at one decimal, and -0.0f is a float zero that still carries a sign;
    // neither may print a minus. At -0.06 the rounded value is -0.1, so there the sign belongs.
    EXPECT_TRUE (same (shown (-0.049f, -0.0f), zero));
    EXPECT_FALSE (same (shown (0.0f, -0.06f), zero)) << "-0.1 is a reading of its own";
}

TEST_F (MasterViews, LoudnessReadOutOfAMeasuredSine)
{
    auto& meter = proc.engine.master.meter;
    zui::LufsView view (proc);
    view.setSize (300, 130);
    const float topH = 0.66f * 130.0f, colW = (300.0f - 12.0f) / 3.0f, capH = 14.0f;
    // The area of one number below its caption. At 300 by 130 the columns are 96 wide and the
    // numbers begin at row 18, so a colour found in a caption or in the next column is not
    // counted.
    auto valueRow = [&] (int i) {
        return juce::Rectangle<float> (6.0f + (float) i * colW, 4.0f + capH, colW, topH - 8.0f - capH).toNearestInt();
    };

    // Nothing measured yet: three dim "--.-".
    EXPECT_EQ (zui::LufsView::valueText (meter.momentary.load()), "--.-");
    auto silent = ztest::snapshot (view);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE (hasColour (silent, valueRow (i), zui::Colours::text)) << "column " << i;

    // A 997 Hz sine in both channels peaking at -20 dBFS measures -20 LUFS:
    // 6 LU under the default target of -14 (text colour); at a custom target
    // of -20.5 it is on target (filter colour), at -23 too loud.
    struct Case
    {
        int targetChoice;
        float custom;
        juce::Colour colour;
    };
    meter.prepare (48000.0);
    // The peak amplitude is 0.1. Each channel then has a mean square of 0.005 and loudness adds
    // the channels, giving 0.01, which is -20 dB; a single channel would read about 3 LU lower.
    const double a = std::pow (10.0, -20.0 / 20.0);
    // Four seconds of signal, longer than the three-second short-term window, so no silence from
    // before the start is left in that reading.
    for (int n = 0; n < 48000 * 4; ++n)
    {
        const float s = (float) (a * std::sin (juce::MathConstants<double>::twoPi * 997.0 * n / 48000.0));
        meter.process (s, s);
    }
    EXPECT_NEAR (meter.shortTerm.load(), -20.0f, 0.2f);
    EXPECT_NEAR (meter.integrated.load(), -20.0f, 0.2f);
    EXPECT_EQ (zui::LufsView::valueText (-20.04f), "-20.0");

    // Choice 0 is the -14 default, 9 reads the custom target and 8 is -23, where the custom value
    // has no effect. Against -20 LUFS they give 6 LU under, 0.5 LU over and 3 LU over, one case
    // for each colour.
    for (const auto& k : { Case { 0, 0.0f, zui::Colours::text }, Case { 9, -20.5f, zui::Colours::filter },
                           Case { 8, 0.0f, juce::Colour (0xffff5a4d) } })
    {
        setParam (proc, "lufs_target", (float) k.targetChoice);
        setParam (proc, "lufs_custom", k.custom);
        const auto img = ztest::snapshot (view);
        for (int i = 1; i < 3; ++i) // short-term and integrated
            EXPECT_TRUE (hasColour (img, valueRow (i), k.colour)) << "target " << view.target() << " column " << i;
    }
    EXPECT_EQ (zui::LufsView::targetText (view.target()), "TARGET -23.0 LUFS");
}

TEST_F (MasterViews, LoudnessTextsAndColourBands)
{
    struct Text
    {
        float v;
        const char* text;
    };
    // The dashes reach up to and including -69.9; the next shown decimal, -69.8, is the first
    // printed as a number.
    for (const auto& k : { Text { -70.0f, "--.-" }, Text { -69.9f, "--.-" }, Text { -69.8f, "-69.8" }, Text { -14.0f, "-14.0" } })
        EXPECT_EQ (zui::LufsView::valueText (k.v), k.text) << k.v;

    struct Band
    {
        float v;
        juce::Colour c;
    };
    // The on-target band is 1 LU to each side with both ends included: around -14, the readings
    // -13.0 and -15.0 still count as on target, while a further 0.1 changes the colour.
    for (const auto& k : { Band { -13.0f, zui::Colours::filter }, Band { -15.0f, zui::Colours::filter },
                           Band { -12.9f, juce::Colour (0xffff5a4d) }, Band { -15.1f, zui::Colours::text } })
        EXPECT_EQ (zui::LufsView::valueColour (k.v, -14.0f), k.c) << k.v;

    EXPECT_EQ (zui::LufsView::autoGainText (0.0f), "AUTO GAIN +0.0 dB");
    EXPECT_EQ (zui::LufsView::autoGainText (-3.2f), "AUTO GAIN -3.2 dB");
    EXPECT_EQ (zui::LufsView::autoGainText (1.5f), "AUTO GAIN +1.5 dB");
    // A gain that reads 0.0 carries the sign of 0.0.
    EXPECT_EQ (zui::LufsView::autoGainText (-0.04f), "AUTO GAIN +0.0 dB");
    EXPECT_EQ (zui::LufsView::valueText (-0.03f), "0.0");

    // The default target and a custom one, read from the parameters.
    zui::LufsView view (proc);
    EXPECT_EQ (zui::LufsView::targetText (view.target()), "TARGET -14.0 LUFS");
    // The same view is asked again with no update() between, so target() has to read the
    // parameters at the time of the call.
    setParam (proc, "lufs_target", 9.0f);
    setParam (proc, "lufs_custom", -18.5f);
    EXPECT_EQ (zui::LufsView::targetText (view.target()), "TARGET -18.5 LUFS");
}

TEST_F (MasterViews, GraphicEqBandPeaksUnderItsOwnColumn)
{
    zui::GraphicEQ eq (proc.apvts);
    eq.setSize (1000, 196);
    // The bottom 16 pixels hold the band labels, leaving 180 for the curve: the zero line is at
    // 90, each column is 50 wide, and the curve may move 80 up or down, which stands for 15 dB.
    const float ch = 180.0f, midY = ch / 2.0f, colW = 1000.0f / 20.0f, limit = ch / 2.0f - 10.0f;

    const char* labels[20] = { "25", "35", "49", "69", "97", "137", "192", "270", "380", "534",
                               "750", "1.1k", "1.5k", "2.1k", "2.9k", "4.1k", "5.8k", "8.1k", "11k", "16k" };
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ (zui::GraphicEQ::bandLabel (i), labels[i]) << "band " << i;
    EXPECT_EQ (eq.sliders[7]->getBounds(), juce::Rectangle<int> (350, 0, 50, 180));

    // Builds the curve again from the present gains at each call and returns its highest point,
    // lowest point and number of elements. Smaller y is higher on screen, so top is the minimum.
    auto extremes = [&] {
        const auto path = zui::GraphicEQ::responseCurve (eq.getLocalBounds().toFloat(), eq.gains());
        juce::Path::Iterator it (path);
        juce::Point<float> top (0.0f, 1.0e9f), bottom (0.0f, -1.0e9f);
        int points = 0;
        while (it.next())
        {
            ++points;
            if (it.y1 < top.y)
                top = { it.x1, it.y1 };
            if (it.y1 > bottom.y)
                bottom = { it.x1, it.y1 };
        }
        return std::tuple { top, bottom, points };
    };

    auto [flatTop, flatBottom, flatPoints] = extremes();
    // 1000 / 2 steps plus the starting point.
    EXPECT_EQ (flatPoints, 501) << "every second pixel across the width";
    EXPECT_FLOAT_EQ (flatTop.y, midY);
    EXPECT_FLOAT_EQ (flatBottom.y, midY);

    // The first and last bands have a neighbour on one side only, so they are checked along with
    // an inner one.
    for (int band : { 0, 7, 19 })
    {
        for (int i = 0; i < 20; ++i)
            setParam (proc, ("geq_" + juce::String (i)).toRawUTF8(), i == band ? 12.0f : 0.0f);
        ztest::pumpMessages (10);
        auto [top, bottom, points] = extremes();
        // Band 7 should peak at 50 * 7.5 = 375. The curve has a point every second pixel, so its
        // highest point can miss the true centre by a little.
        EXPECT_NEAR (top.x, colW * ((float) band + 0.5f), 2.0f) << "band " << band;
        EXPECT_NEAR (top.y, midY - 12.0f / 15.0f * limit, 1.0f) << "band " << band;
        // 12 dB is 12 / 15 of the 80 pixel range, which puts the peak at 90 - 64 = 26. This line
        // limits the other side: the curve may not rise above the gain that was set.
        EXPECT_GE (top.y, midY - 12.0f / 15.0f * limit - 0.05f);
        EXPECT_NEAR (bottom.y, midY, 0.01f) << "a boost never dips below the zero line";
    }

    // Every band up: the sum passes +15 dB and the curve runs along the limit.
    for (int i = 0; i < 20; ++i)
        setParam (proc, ("geq_" + juce::String (i)).toRawUTF8(), 12.0f);
    auto [allTop, allBottom, allPoints] = extremes();
    // The clamped curve stops at 90 - 80 = 10, ten pixels below the top of the view.
    EXPECT_FLOAT_EQ (allTop.y, midY - limit);
}

TEST_F (MasterViews, FlattenSendsOneHostNotifiedChangePerBand)
{
    zui::GraphicEQ eq (proc.apvts);
    // Gains run through -4, -2, 0, 2 and 4 dB, so every fifth band is already flat before
    // flatten() is called.
    for (int i = 0; i < 20; ++i)
        setParam (proc, ("geq_" + juce::String (i)).toRawUTF8(), (float) (i % 5) * 2.0f - 4.0f);

    // Counts notifications by parameter index, so a change sent twice, or one for a parameter
    // outside the equaliser, makes the final comparison fail.
    struct Counter : juce::AudioProcessorListener
    {
        std::map<int, int> changes;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++changes[index]; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    } counter;
    proc.addListener (&counter);
    eq.flatten();
    // Removed before messages are pumped, so the count covers what flatten() sends while it runs.
    // The listener is also a local that the processor outlives, so it may not stay registered.
    proc.removeListener (&counter);
    ztest::pumpMessages (10);

    std::map<int, int> expected;
    for (int i = 0; i < 20; ++i)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (proc.apvts.getParameter ("geq_" + juce::String (i)));
        // One change is expected even for the bands that stood at 0 dB: flatten() has to notify
        // for each band, not just for those it moves.
        expected[p->getParameterIndex()] = 1;
        EXPECT_EQ (proc.apvts.getRawParameterValue ("geq_" + juce::String (i))->load(), 0.0f) << "band " << i;
        EXPECT_EQ (eq.sliders[i]->getValue(), 0.0) << "the slider follows";
    }
    EXPECT_EQ (counter.changes, expected);
}

TEST_F (MasterViews, ScreenshotsWithSignalPerTheme)
{
    auto& bus = proc.engine.master;
    auto& meter = bus.meter;
    meter.prepare (48000.0);
    for (int n = 0; n < 48000 * 3; ++n)
    {
        const float s = (float) (0.3 * std::sin (juce::MathConstants<double>::twoPi * 997.0 * n / 48000.0));
        meter.process (s, s);
    }
    bus.autoGainDb.store (-3.2f);
    const float bands[20] = { 6, 4, 2, 0, 0, -3, -6, -3, 0, 0, 0, 0, 2, 4, 6, 8, 10, 12, 12, 12 };
    for (int i = 0; i < 20; ++i)
        setParam (proc, ("geq_" + juce::String (i)).toRawUTF8(), bands[i]);

    // There are no expectations here; the pictures are for looking at. The views are built again
    // after each theme change.
    for (int t = 0; t < zui::numThemes; ++t)
    {
        zui::applyTheme (t);
        zui::Meters m (bus);
        zui::LufsView view (proc);
        zui::GraphicEQ eq (proc.apvts);
        m.setBounds (0, 0, 160, 240);
        view.setBounds (170, 0, 330, 130);
        eq.setBounds (0, 250, 900, 200);
        bus.peakL.store (0.5f);
        bus.peakR.store (1.1f);
        bus.compGr.store (4.5f);
        bus.limitGr.store (1.2f);
        m.update();
        // The left peak falls from 0.5 to 0.2 between two updates, so the picture shows the hold
        // marker at -6 dB standing clear of a fill at -14 dB. The right peak of 1.1 is above full
        // scale.
        bus.peakL.store (0.2f);
        m.update();

        juce::Image img (juce::Image::ARGB, 910, 460, true);
        {
            // The inner scope ends the drawing context before the image is saved, so all drawing
            // has reached the pixels.
            juce::Graphics g (img);
            g.fillAll (zui::Colours::bg);
            for (juce::Component* c : std::initializer_list<juce::Component*> { &m, &view, &eq })
            {
                const auto snap = ztest::snapshot (*c);
                // A snapshot has its own origin at 0, 0, so each is drawn at its component's
                // position to form the page.
                g.drawImageAt (snap, c->getX(), c->getY());
            }
        }
        ztest::saveScreenshot (img, "master_views_theme" + juce::String (t) + "_" + zui::themeName (t).replace (" ", ""));
    }
}

// An update repaints a level bar or a reduction bar only when what it shows
// moved, so a steady meter costs no drawing.
TEST_F (MasterViews, MeterUpdateRepaintsOnlyTheSideThatMoved)
{
    auto& bus = proc.engine.master;
    zui::Meters m (bus);
    m.setSize (160, 316);
    // JUCE passes on repaint requests only for a visible component; without this the recorder
    // would stay empty.
    m.setVisible (true);
    // The component takes ownership of the recorder and deletes it when the cached image is
    // replaced, so this pointer may not be used after the reset to nullptr at the end.
    auto* areas = new ztest::RepaintAreas();
    m.setCachedComponentImage (areas);
    bus.peakL = 0.5f;
    bus.peakR = 0.5f;
    for (int i = 0; i < zui::Meters::holdUpdates + 2; ++i)
        m.update(); // the hold has settled on the level

    // The bars: left from 28, right from 58 (26 wide); the compressor's
    // reduction from 98, the limiter's from 132 (28 wide).
    const juce::Rectangle<int> left (28, 0, 26, 300), right (58, 0, 26, 300), comp (98, 0, 28, 316), limit (132, 0, 28, 316);
    struct Case { const char* what; std::function<void()> change; bool left, right, comp, limit; };
    // The cases build on each other: a value set in one stays for the next, so each expects a
    // repaint only for what it changes itself.
    const Case cases[] = {
        { "nothing moved", [] {}, false, false, false, false },
        { "the left level rose", [&] { bus.peakL = 0.8f; }, true, false, false, false },
        { "the limiter reduces", [&] { bus.limitGr = 3.0f; }, false, false, false, true },
        { "right and compressor", [&] { bus.peakR = 0.9f; bus.compGr = 1.5f; }, false, true, true, false },
    };
    for (const auto& k : cases)
    {
        areas->clear();
        k.change();
        m.update();
        // A repaint of the whole view would also redraw the parts that stayed still, so it counts
        // as a failure in every case.
        EXPECT_FALSE (areas->all) << k.what;
        EXPECT_EQ (areas->areas.intersects (left), k.left) << k.what;
        EXPECT_EQ (areas->areas.intersects (right), k.right) << k.what;
        EXPECT_EQ (areas->areas.intersects (comp), k.comp) << k.what;
        EXPECT_EQ (areas->areas.intersects (limit), k.limit) << k.what;
    }
    m.setCachedComponentImage (nullptr);
}

// The loudness view repaints only the read-outs whose text or colour changed,
// and the bar when it moved: a steady loudness costs no drawing.
TEST_F (MasterViews, LoudnessUpdateRepaintsOnlyWhatChanged)
{
    auto& bus = proc.engine.master;
    zui::LufsView view (proc);
    view.setSize (420, 120);
    view.setVisible (true);
    auto* areas = new ztest::RepaintAreas();
    view.setCachedComponentImage (areas);
    bus.meter.momentary = -20.0f;
    bus.meter.shortTerm = -20.0f;
    bus.meter.integrated = -20.0f;
    bus.autoGainDb = 0.0f;
    // Brings the view to the starting values first; otherwise the first case would record the
    // change from its initial state.
    view.update();

    // The three read-outs side by side over the top two thirds, the line and the bar below.
    const int column = 420 / 3, lower = (int) (0.66f * 120.0f);
    struct Case { const char* what; std::function<void()> change; std::vector<int> columns; bool line, bar; };
    // These also run on from one another. -20.01 still prints as -20.0 and so asks for nothing,
    // and of the three loudness values only the short-term one moves the bar.
    const Case cases[] = {
        { "nothing changed", [] {}, {}, false, false },
        { "a change below the shown decimal", [&] { bus.meter.momentary = -20.01f; }, {}, false, false },
        { "momentary", [&] { bus.meter.momentary = -18.0f; }, { 0 }, false, false },
        { "short-term moves the bar too", [&] { bus.meter.shortTerm = -16.0f; }, { 1 }, false, true },
        { "integrated", [&] { bus.meter.integrated = -14.0f; }, { 2 }, false, false },
        { "automatic gain", [&] { bus.autoGainDb = -1.5f; }, {}, true, false },
    };
    for (const auto& k : cases)
    {
        areas->clear();
        k.change();
        view.update();
        EXPECT_FALSE (areas->all) << k.what;
        for (int c = 0; c < 3; ++c)
        {
            // Set in from the column's edges, so that a neighbour's repaint reaching slightly over
            // the border is not taken for this read-out's own.
            const auto columnArea = juce::Rectangle<int> (c * column + 10, 20, column - 20, lower - 30);
            const bool expected = std::find (k.columns.begin(), k.columns.end(), c) != k.columns.end();
            EXPECT_EQ (areas->areas.intersects (columnArea), expected) << k.what << ", read-out " << c;
        }
        EXPECT_EQ (areas->areas.intersects (juce::Rectangle<int> (0, lower, 420, 16)), k.line) << k.what;
        EXPECT_EQ (areas->areas.intersects (juce::Rectangle<int> (0, 104, 420, 10)), k.bar) << k.what;
    }
    view.setCachedComponentImage (nullptr);
}

// What an update asks to repaint, drawn over the picture before it, is the
// picture a full paint shows: no part that moved is left behind.
TEST_F (MasterViews, PartialRepaintsLeaveTheFullPicture)
{
    auto& bus = proc.engine.master;
    zui::Meters meters (bus);
    meters.setSize (160, 316);
    zui::LufsView loudness (proc);
    loudness.setSize (420, 120);
    for (auto* c : { (juce::Component*) &meters, (juce::Component*) &loudness })
        c->setVisible (true);
    auto* meterAreas = new ztest::RepaintAreas();
    meters.setCachedComponentImage (meterAreas);
    auto* loudnessAreas = new ztest::RepaintAreas();
    loudness.setCachedComponentImage (loudnessAreas);

    // Plays what the screen does with a partial repaint. juce::Image shares its pixels when
    // copied, so the picture handed in is drawn over as well and has to be replaced before the
    // next case.
    auto paintOver = [] (juce::Component& c, juce::Image picture, const juce::RectangleList<int>& areas) {
        // Cleared first because translucent parts would otherwise be laid over their old image and
        // come out too dense.
        for (const auto& r : areas)
            picture.clear (r);
        juce::Graphics g (picture);
        // Confines the paint to the requested areas. Anything that moved outside them keeps its
        // old pixels and shows up as a difference from the full picture.
        g.reduceClipRegion (areas);
        c.paint (g); // (the repaint recorder stands in for the component's own picture)
        return picture;
    };
    auto full = [] (juce::Component& c) {
        juce::Image img (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
        juce::Graphics g (img);
        c.paint (g);
        return img;
    };
    // (A clip's edge can round a shape's edge pixel a step or two apart.)
    auto same = [] (const juce::Image& a, const juce::Image& b) {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (! ztest::near (a.getPixelAt (x, y), b.getPixelAt (x, y), 2))
                    return false;
        return true;
    };

    struct Case { const char* what; float peakL, peakR, shortTerm, momentary, compGr, limitGr; };
    // Near silence, 0.0045 is -46.9 dB, a fill about 6 pixels high, and 0.0042 is under 3, where
    // the foot's shape matters. The jump goes almost to the top of the scale and past 18 dB of
    // reduction. In the fall the hold marker stays up while the fill drops away from it.
    const Case cases[] = {
        { "loud", 0.9f, 0.8f, -12.0f, -11.0f, 4.3f, 1.2f },
        { "a fall", 0.3f, 0.8f, -16.0f, -15.5f, 2.5f, 1.2f },
        { "near silence, the fills' feet", 0.0045f, 0.0042f, -40.0f, -41.0f, 0.06f, 0.02f },
        { "a jump to full scale", 1.4f, 1.0f, -2.0f, -1.0f, 20.0f, 9.7f },
        { "silence", 0.0f, 0.0f, -70.0f, -70.0f, 0.0f, 0.0f },
    };
    // Taken before any update, so the first case starts from the views' initial look.
    auto before = std::pair { full (meters), full (loudness) };
    for (const auto& k : cases)
    {
        meterAreas->clear();
        loudnessAreas->clear();
        bus.peakL = k.peakL;
        bus.peakR = k.peakR;
        bus.meter.shortTerm = k.shortTerm;
        bus.meter.momentary = k.momentary;
        bus.compGr = k.compGr;
        bus.limitGr = k.limitGr;
        meters.update();
        loudness.update();
        const auto after = std::pair { full (meters), full (loudness) };
        EXPECT_TRUE (same (paintOver (meters, before.first, meterAreas->areas), after.first)) << k.what << ": meters";
        EXPECT_TRUE (same (paintOver (loudness, before.second, loudnessAreas->areas), after.second)) << k.what << ": loudness";
        // The next case must start from the picture that was on show at the end of this one.
        before = after;
    }
    meters.setCachedComponentImage (nullptr);
    loudness.setCachedComponentImage (nullptr);
}
