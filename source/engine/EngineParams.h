#pragma once
// The synth's parameter values for one audio block, in each parameter's own units.
// The engine reads only this block while it renders; the parameter tree is never
// touched inside the sample loop.
#include "engine/MasterBus.h"
#include <cstdint>

namespace zuno
{
// One step of the 16-step acid sequence.
struct SeqStep
{
    std::int32_t note = 0; // semitones above the root, 0..24
    bool gate = true;
    bool accent = false;
    bool slide = false;
};

struct EngineParams
{
    EngineParams();

    float o1_shape, o1_oct, o1_semi, o1_fine, o1_pw, o1_level;
    float o2_shape, o2_oct, o2_semi, o2_fine, o2_pw, o2_level;
    float o2_fm;
    bool o2_sync;
    float sub_level, noise_level, fold_amt, fold_sym;
    int f_type;
    float f_cutoff, f_reso, f_env, f_drive, f_key;
    float accent;
    float e1_a, e1_d, e1_s, e1_r;
    float e2_a, e2_d, e2_s, e2_r;
    float l1_rate, l2_rate;
    bool l1_sync, l2_sync, l1_retrig, l2_retrig;
    int l1_div, l2_div;
    int l1_shape, l2_shape;
    float glide, bend_range, vel_sens, drift;
    int oversampling;
    int uni_voices;
    float uni_detune;
    float macro1, macro2, macro3, macro4;
    int glide_mode;
    bool legato_retrig;
    int modSrc[8];
    int modDst[8];
    float modAmt[8];
    int play_mode;
    int seq_len, seq_rate, root, arp_mode, arp_oct;
    float seq_swing, seq_gate;
    SeqStep steps[16];
    int d_type;
    float d_drive, d_tone, d_mix;
    float c_rate, c_depth, c_mix;
    int dl_div;
    float dl_fb, dl_tone, dl_mix;
    bool dl_pp;
    float rv_size, rv_damp, rv_width, rv_mix;
    float masterGain;
    float filterThrow;
    zdsp::MasterParams master;
};

// Play modes of the synth.
enum PlayMode
{
    playKeys = 0,
    playSequencer = 1,
    playArpeggiator = 2
};

// Glide modes.
enum GlideMode
{
    glideOff = 0,
    glideLegato = 1,
    glideAlways = 2
};
} // namespace zuno
