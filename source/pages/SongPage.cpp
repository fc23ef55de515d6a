// The arrangement editor: song transport, the selected block's length and
// pattern slots, automation recording and its lanes, and the arrangement view.
#include "core/PluginProcessor.h"
#include "editor/Theme.h"
#include "pages/Pages.h"
#include "pages/SongView.h"
#include <cmath>

namespace zui::pages
{
namespace
{
class SongPage : public PageBase
{
public:
    explicit SongPage (ZunoVSTProcessor& p) : PageBase (p)
    {
        auto& song = proc.song;

        auto& songModule = addModule ("Song", Colours::voice, 2, { 1.2f, 0.5f, 0.5f, 0.5f, 0.6f });
        songButton = &make<HoldButton> ("SONG OFF", Colours::voice);
        songButton->onPress = [&song] { song.on = ! song.on.load(); };
        songModule.add (*songButton, 0, 0, 2, 1);
        loopButton.onClick = [&song] { song.loop = ! song.loop.load(); };
        followButton.onClick = [&song] { song.follow = ! song.follow.load(); };
        playBlockButton.onClick = [this] { playFrom (view->selectedBlock); };
        stopButton.onClick = [this] { proc.clockRunning = false; };
        playStartButton.onClick = [this] { playFrom (0); };
        songModule.add (loopButton, 0, 1, 1, 1);
        songModule.add (followButton, 1, 1, 1, 1);
        songModule.add (playBlockButton, 0, 2, 1, 1);
        songModule.add (stopButton, 1, 2, 1, 1);
        songModule.add (playStartButton, 0, 3, 2, 1);
        statusLabel.setFont (uiFont (14.0f, true));
        statusLabel.setJustificationType (juce::Justification::centred);
        statusLabel.setColour (juce::Label::textColourId, Colours::text);
        songModule.add (statusLabel, 0, 4, 2, 1);

        auto& blockModule = addModule ("Selected block", Colours::seq, 6, { 0.5f, 0.5f, 0.5f, 0.5f });
        addButton.onClick = [this] { structural ([this] (int s) { proc.songAddBlock (s); }, +1); };
        duplicateButton.onClick = [this] { structural ([this] (int s) { proc.songDuplicateBlock (s); }, +1); };
        deleteButton.onClick = [this] { structural ([this] (int s) { proc.songDeleteBlock (s); }, -1); };
        moveLeftButton.onClick = [this] { structural ([this] (int s) { proc.songMoveBlock (s, -1); }, -1); };
        moveRightButton.onClick = [this] { structural ([this] (int s) { proc.songMoveBlock (s, +1); }, +1); };
        lessBarButton.onClick = [this] { editBlock ([] (zuno::SongBlock& b) { b.bars -= 1; }); };
        moreBarButton.onClick = [this] { editBlock ([] (zuno::SongBlock& b) { b.bars += 1; }); };
        juce::TextButton* row0[] = { &addButton, &duplicateButton, &deleteButton, &moveLeftButton, &moveRightButton, &lessBarButton };
        for (int c = 0; c < 6; ++c)
            blockModule.add (*row0[c], c, 0, 1, 1);
        blockLabel.setFont (uiFont (13.0f, true));
        blockLabel.setJustificationType (juce::Justification::centred);
        blockLabel.setColour (juce::Label::textColourId, Colours::text);
        blockModule.add (blockLabel, 0, 1, 1, 1);
        const int lengths[] = { 1, 2, 4, 8 };
        for (int k = 0; k < 4; ++k)
        {
            const int bars = lengths[k];
            auto& b = make<juce::TextButton> (juce::String (bars) + (k == 0 ? " BAR" : " BARS"));
            b.onClick = [this, bars] { editBlock ([bars] (zuno::SongBlock& blk) { blk.bars = bars; }); };
            blockModule.add (b, 1 + k, 1, 1, 1);
        }
        blockModule.add (moreBarButton, 5, 1, 1, 1);

        const juce::StringArray slots { "OFF", "1", "2", "3", "4", "5", "6", "7", "8" };
        auto& synthLabel = make<juce::Label> (juce::String(), "SYNTH PAT");
        auto& drumLabel = make<juce::Label> (juce::String(), "DRUM PAT");
        for (auto* l : { &synthLabel, &drumLabel })
        {
            l->setFont (uiFont (12.0f, true));
            l->setColour (juce::Label::textColourId, Colours::dimText);
        }
        synthSeg = &make<SimpleSeg> (slots, Colours::osc);
        drumSeg = &make<SimpleSeg> (slots, Colours::seq);
        synthSeg->onChange = [this] (int k) { editBlock ([k] (zuno::SongBlock& b) { b.synth = k - 1; }); };
        drumSeg->onChange = [this] (int k) { editBlock ([k] (zuno::SongBlock& b) { b.drums = k - 1; }); };
        blockModule.add (synthLabel, 0, 2, 1, 1);
        blockModule.add (*synthSeg, 1, 2, 5, 1);
        blockModule.add (drumLabel, 0, 3, 1, 1);
        blockModule.add (*drumSeg, 1, 3, 5, 1);

        auto& autoModule = addModule ("Automation", Colours::live, 3, { 1.0f, 0.5f, 0.5f, 0.5f });
        recButton = &make<HoldButton> ("REC", Colours::live);
        recButton->onPress = [&song] { song.recArm = ! song.recArm.load(); };
        autoModule.add (*recButton, 0, 0, 1, 1);
        playbackButton.onClick = [&song] { song.autoPlay = ! song.autoPlay.load(); };
        clearAllButton.onClick = [this] {
            proc.songClearAll();
            view->selectedLane = -1;
            refreshLanes (true);
        };
        autoModule.add (playbackButton, 1, 0, 1, 1);
        autoModule.add (clearAllButton, 2, 0, 1, 1);
        laneBox.setTextWhenNothingSelected ("Lanes (turn a knob while REC)");
        laneBox.getProperties().set ("solid", true);
        laneBox.onChange = [this] {
            view->selectedLane = laneBox.getSelectedItemIndex();
            view->repaint();
        };
        autoModule.add (laneBox, 0, 1, 3, 1);
        laneOnButton.onClick = [this] {
            const juce::SpinLock::ScopedLockType sl (proc.song.lock);
            if (validLane (view->selectedLane))
            {
                auto& lane = proc.song.lanes[(size_t) view->selectedLane];
                lane.enabled = ! lane.enabled;
            }
        };
        deleteLaneButton.onClick = [this] {
            proc.songClearLane (view->selectedLane);
            view->selectedLane = -1;
            refreshLanes (true);
        };
        flattenButton.onClick = [this] { flatten(); };
        autoModule.add (laneOnButton, 0, 2, 1, 1);
        autoModule.add (deleteLaneButton, 1, 2, 1, 1);
        autoModule.add (flattenButton, 2, 2, 1, 1);
        auto& note = make<juce::Label> (juce::String(), "Knobs only: switches, menus and steps are not recorded.");
        note.setFont (uiFont (12.0f, false));
        note.setColour (juce::Label::textColourId, Colours::dimText);
        autoModule.add (note, 0, 3, 3, 1);

        auto& arrangement = addModule ("Arrangement  -  click a block to select, double-click to play from there",
                                       Colours::voice, 1, { 1.0f });
        view = &make<SongView> (proc);
        view->selectedBlock = 0;
        view->selectedLane = -1;
        arrangement.add (*view, 0, 0, 1, 1);
        view->onSelect = [this] (int i) {
            view->selectedBlock = juce::jlimit (0, last(), i);
            refresh();
        };
        view->onPlay = [this] (int i) { playFrom (i); };

        updateBlockControls();
        view->repaint();
    }

    void resized() override { layoutRows (getLocalBounds(), { { 250, { 300, 700, 440 } }, { 0, { 1 } } }); }

    void tick() override
    {
        auto& song = proc.song;
        const bool on = song.on.load();
        songButton->label = on ? "SONG ON" : "SONG OFF";
        if (songButton->lit != on)
        {
            songButton->lit = on;
            songButton->repaint();
        }

        const bool armed = song.recArm.load();
        recButton->label = armed ? "REC ARMED" : "REC";
        const bool recLit = armed && (song.playing.load() || (juce::Time::getMillisecondCounter() / 400) % 2 == 0);
        if (recButton->lit != recLit)
        {
            recButton->lit = recLit;
            recButton->repaint();
        }

        setTextColour (loopButton, song.loop.load());
        setTextColour (followButton, song.follow.load());
        setTextColour (playbackButton, song.autoPlay.load());
        setTextColour (laneOnButton, validLane (view->selectedLane) && proc.song.lanes[(size_t) view->selectedLane].enabled);

        double total = 0.0;
        for (const auto& b : song.blocks)
            total += b.bars * 4.0;
        const int bars = (int) std::ceil (total / 4.0);
        const int n = (int) song.blocks.size();
        if (on)
            statusLabel.setText ("BAR " + juce::String ((int) std::floor (song.position.load() / 4.0) + 1) + " / " + juce::String (bars)
                                     + "   BLOCK " + juce::String (std::max (song.currentBlock.load(), 0) + 1),
                                 juce::dontSendNotification);
        else
            statusLabel.setText ("SONG: " + juce::String (bars) + " BARS, " + juce::String (n) + " BLOCKS", juce::dontSendNotification);

        if (view->selectedBlock >= n)
        {
            view->selectedBlock = std::max (n - 1, 0);
            updateBlockControls();
            view->repaint();
        }
        refreshLanes (false);
        updateBlockControls();
        view->refresh();
    }

private:
    int blockCount() const { return (int) proc.song.blocks.size(); }
    int last() const { return std::max (blockCount() - 1, 0); }
    bool validBlock (int s) const { return s >= 0 && s < blockCount(); }
    bool validLane (int l) const { return l >= 0 && l < (int) proc.song.lanes.size(); }

    void refresh()
    {
        updateBlockControls();
        view->repaint();
    }

    void playFrom (int block)
    {
        proc.song.on = true;
        proc.songPlayFrom (block);
    }

    // Add, duplicate, delete and the moves: the song operation checks the
    // index itself, then the selection follows the block by `direction`.
    template <typename Op>
    void structural (Op op, int direction)
    {
        const int s = view->selectedBlock;
        op (s);
        view->selectedBlock = direction > 0 ? juce::jlimit (0, last(), s + 1) : std::min (std::max (s - 1, 0), last());
        refresh();
    }

    // Length and slot edits of the selected block, through the song operation
    // (which keeps the length within 1..64).
    template <typename Edit>
    void editBlock (Edit edit)
    {
        const int s = view->selectedBlock;
        if (! validBlock (s))
            return;
        auto b = proc.song.blocks[(size_t) s];
        edit (b);
        proc.songSetBlock (s, b.bars, b.synth, b.drums);
        refresh();
    }

    void flatten()
    {
        const int l = view->selectedLane;
        if (! validLane (l))
            return;
        const auto& lane = proc.song.lanes[(size_t) l];
        float v = 0.0f;
        if (lane.param != nullptr)
            v = lane.param->getValue();
        else if (! lane.points.empty())
            v = lane.points.back().value;
        double total = 0.0;
        for (const auto& b : proc.song.blocks)
            total += b.bars * 4.0;
        proc.songDrawLane (l, 0.0, total, v, v);
        view->repaint();
    }

    void updateBlockControls()
    {
        const int s = view->selectedBlock;
        if (! validBlock (s))
            return;
        const auto& b = proc.song.blocks[(size_t) s];
        synthSeg->setSelected (b.synth + 1);
        drumSeg->setSelected (b.drums + 1);
        blockLabel.setText ("BLOCK " + juce::String (s + 1) + ": " + juce::String (b.bars) + (b.bars == 1 ? " BAR" : " BARS"),
                            juce::dontSendNotification);
    }

    void refreshLanes (bool force)
    {
        const int count = (int) proc.song.lanes.size();
        if (! force && count == lastLaneCount)
            return;
        lastLaneCount = count;
        laneBox.clear (juce::dontSendNotification);
        const auto names = proc.songLaneNames();
        for (int i = 0; i < names.size(); ++i)
            laneBox.addItem (names[i], i + 1);
        if (! validLane (view->selectedLane))
            view->selectedLane = count - 1;
        if (view->selectedLane >= 0)
            laneBox.setSelectedItemIndex (view->selectedLane, juce::dontSendNotification);
    }

    static void setTextColour (juce::TextButton& b, bool on)
    {
        const auto c = on ? Colours::filter : Colours::text;
        if (b.findColour (juce::TextButton::textColourOffId) != c)
        {
            b.setColour (juce::TextButton::textColourOffId, c);
            b.repaint();
        }
    }

    juce::TextButton loopButton { "LOOP" }, followButton { "FOLLOW" }, playBlockButton { "PLAY BLOCK" }, stopButton { "STOP" },
        playStartButton { "PLAY SONG FROM START" }, addButton { "+ ADD" }, duplicateButton { "DUPLICATE" }, deleteButton { "DELETE" },
        moveLeftButton { "< MOVE" }, moveRightButton { "MOVE >" }, lessBarButton { "- BAR" }, moreBarButton { "+ BAR" },
        playbackButton { "PLAYBACK" }, clearAllButton { "CLEAR ALL" }, laneOnButton { "LANE ON" }, deleteLaneButton { "DELETE LANE" },
        flattenButton { "FLATTEN" };
    juce::Label blockLabel, statusLabel;
    juce::ComboBox laneBox;
    int lastLaneCount = -1;

    SongView* view = nullptr;
    HoldButton* songButton = nullptr;
    HoldButton* recButton = nullptr;
    SimpleSeg* synthSeg = nullptr;
    SimpleSeg* drumSeg = nullptr;
};
} // namespace

std::unique_ptr<PageBase> makeSongPage (ZunoVSTProcessor& proc) { return std::make_unique<SongPage> (proc); }
} // namespace zui::pages
