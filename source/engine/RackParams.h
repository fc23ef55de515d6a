#pragma once
// Plain parameter blocks of the rack: the drum computer, the two mixer
// channels, crossfader and sends, the insert and live effects, and the
// recording chain. They are the rack's input as EngineParams is the synth's:
// the core copies them from the parameter tree once per audio block
// (RackParamBinding), so the per-sample code reads plain fields and never the
// tree.
// Units are the parameters' own: dB stay dB, Hz stay Hz, ms stay ms.

namespace zuno
{
// One drum voice's sound controls (ids dk<v>_level .. dk<v>_mute).
struct DrumVoiceParams
{
    float level = 0.8f;  // linear
    float tune = 0.0f;   // semitones
    float decay = 0.5f;  // 0..1
    float tone = 0.5f;   // 0..1
    bool mute = false;
};

// The drum computer's block. Its defaults are the block's own and differ from
// the parameter defaults on purpose (level, lo-fi bits): a drum synth that
// never saw a parameter update still sounds at a sensible level.
struct DrumParams
{
    int model = 0;        // 0 "TR-808", 1 "TR-909", 2 "Gabber"
    float level = 0.8f;   // master drum level, linear
    float accent = 0.5f;  // 0..1, scales accented trigger gains
    DrumVoiceParams voice[8];
    bool lofiOn = false;
    float lofiBits = 12.0f;
    float lofiRate = 2.0f;    // downsample factor
    float lofiCrackle = 0.2f;
    float lofiTone = 0.6f;
    float lofiDrive = 0.2f;
    float lofiMix = 1.0f;
};

// One mixer channel (mx1_ = synth, mx2_ = drums).
struct ChannelParams
{
    float level = 0.8f;      // linear 0..1
    float pan = 0.0f;        // -1 left .. +1 right
    float gain = 0.0f;       // dB
    float hi = 0.0f;         // dB, high shelf
    float mid = 0.0f;        // dB, mid peak
    float midFreq = 1000.0f; // Hz
    float lo = 0.0f;         // dB, low shelf
    float filter = 0.0f;     // -1..1: negative low-pass, positive high-pass
    float sendA = 0.0f;      // 0..1
    float sendB = 0.0f;      // 0..1
    bool mute = false;
    bool solo = false;
    bool hpf = false;        // fixed 100 Hz high-pass
    int xf = 0;              // crossfader assignment: 0 A, 1 THRU, 2 B
    int out = 0;             // 0 main mix, 1 Out 2
};

// Crossfader, the two send buses and Out 2.
struct MixParams
{
    float xfader = 0.0f;        // -1..1
    int xfCurve = 0;            // 0 Smooth, 1 Sharp
    bool sendAOn = true;
    float sendASize = 0.75f;
    float sendADamp = 0.4f;
    bool sendBOn = true;
    int sendBDiv = 6;           // index into divisionTable
    float sendBFeedback = 0.45f;
    float out2Level = 0.8f;     // linear
};

// Insert effects (target: 0 Synth, 1 Drums, 2 Synth+Drums) and live effects.
struct FxParams
{
    bool filterOn = false;
    int filterTarget = 2;
    float filterFreq = 0.0f;     // -1..1
    float filterReso = 0.3f;     // 0..1
    bool ringOn = false;
    int ringTarget = 0;
    float ringFreq = 220.0f;     // Hz
    float ringMix = 0.5f;
    bool crushOn = false;
    int crushTarget = 1;
    float crushBits = 8.0f;
    float crushDown = 4.0f;      // downsample factor
    float crushMix = 1.0f;
    bool phaserOn = false;
    int phaserTarget = 0;
    float phaserRate = 0.3f;     // Hz
    float phaserDepth = 0.7f;
    float phaserFeedback = 0.5f;
    float phaserMix = 0.5f;
    bool flangerOn = false;
    int flangerTarget = 0;
    float flangerRate = 0.2f;    // Hz
    float flangerDepth = 0.6f;
    float flangerFeedback = 0.5f;
    float flangerMix = 0.5f;
    bool delayOn = false;
    int delayTarget = 2;
    int delayDiv = 6;            // index into divisionTable
    float delayFeedback = 0.45f;
    float delayMix = 0.3f;
    bool delayPingPong = true;
    bool reverbOn = false;
    int reverbTarget = 2;
    float reverbSize = 0.7f;
    float reverbDamp = 0.5f;
    float reverbMix = 0.25f;
    int liveTarget = 2;          // 0 synth, 1 drums, 2 sum
    int stutterDiv = 2;          // 0..6
    int gateDiv = 2;             // 0..5
    float tapeTime = 1.0f;       // seconds
    float gateDuty = 0.5f;       // 0..1
    float gateDepth = 1.0f;      // 0..1
    float riserTime = 8.0f;      // seconds
};

// Mastering chain for recordings (and optionally the main output).
struct RecParams
{
    bool multibandOn = true;
    float lowThreshold = -18.0f;   // dB
    float midThreshold = -18.0f;   // dB
    float highThreshold = -20.0f;  // dB
    float ratio = 3.0f;
    float attack = 10.0f;          // ms
    float release = 150.0f;        // ms
    float makeup = 3.0f;           // dB
    float crossoverLow = 200.0f;   // Hz
    float crossoverHigh = 3000.0f; // Hz
    bool limiterOn = true;
    float ceiling = -0.3f;         // dB
    float limiterGain = 0.0f;      // dB
    bool onOutput = false;
};
} // namespace zuno
