#include "core/PresetDesigner.h"

namespace zuno::pdesign
{
bool has (const juce::String& text, std::initializer_list<const char*> words)
{
    for (auto* w : words)
        if (text.containsIgnoreCase (w))
            return true;
    return false;
}

namespace
{
bool isArp (const juce::String& category, const juce::String& name)
{
    return category == "Arp" || has (name, { "Arp" });
}

bool isAcid (const juce::String& category, const juce::String& name)
{
    return category.startsWith ("Acid") || has (name, { "Acid", "303", "Squelch", "Bleep" });
}

bool isBass (const juce::String& name)
{
    return has (name, { "Bass", "Sub", "Rumble", "Bootjes", "Hoempa", "Polonaise" });
}

// Appends entries and draws the random values in exactly the order they are
// reached: the sequence of draws is what keeps a sound identical between builds.
struct Sheet
{
    Sheet (const juce::String& n, unsigned int seed) : name (n), rng ((juce::int64) seed) {}

    void add (const char* id, float v) { out.emplace_back (id, v); }

    float draw (float lo, float hi)
    {
        // Rounded product kept apart from the sum: a fused multiply-add on another
        // instruction set would move the value by an ulp and change the sound list.
        const float r = rng.nextFloat();
        const float span = hi - lo;
        const volatile float scaled = r * span;
        return lo + scaled;
    }

    bool named (std::initializer_list<const char*> words) const { return has (name, words); }

    const juce::String& name;
    juce::Random rng;
    PresetParamList out;
};

void kick (Sheet& s, bool hard)
{
    s.add ("play_mode", 0);
    s.add ("o1_shape", 0);
    s.add ("o1_level", 1);
    s.add ("o2_level", 0);
    s.add ("f_type", 1);
    s.add ("f_cutoff", s.draw (900.0f, 2500.0f));
    s.add ("f_reso", 0.1f);
    s.add ("f_env", 0.3f);
    s.add ("e2_a", 0.0005f);
    s.add ("e2_d", hard ? s.draw (0.25f, 0.5f) : s.draw (0.35f, 0.9f));
    s.add ("e2_s", 0);
    s.add ("e2_r", 0.05f);
    s.add ("e1_d", 0.12f);
    s.add ("m0_src", 3);
    s.add ("m0_dst", 3);
    s.add ("m0_amt", s.draw (0.25f, 0.45f));
    s.add ("seq_root", 31);
    s.add ("glide_mode", 0);
    if (hard)
    {
        s.add ("d_type", s.named ({ "Raw", "Crush", "Terror" }) ? 1.0f : 0.0f);
        s.add ("d_drive", s.draw (0.6f, 0.95f));
        s.add ("d_mix", 1);
        s.add ("d_tone", s.draw (0.3f, 0.6f));
    }
    if (s.named ({ "Euphoric", "Reverse" }))
        s.add ("rv_mix", 0.18f);
}

void percussion (Sheet& s)
{
    s.add ("play_mode", 0);
    s.add ("o2_level", 0);
    s.add ("e2_a", 0.0005f);
    s.add ("e2_s", 0);
    s.add ("e2_r", 0.03f);
    s.add ("glide_mode", 0);
    if (s.named ({ "Hat" }))
    {
        s.add ("o1_level", 0);
        s.add ("noise_level", 1);
        s.add ("f_type", 4);
        s.add ("f_cutoff", 8000);
        s.add ("e2_d", s.named ({ "Open" }) ? 0.35f : 0.06f);
    }
    else if (s.named ({ "Snare", "Clap" }))
    {
        s.add ("o1_shape", 1);
        s.add ("o1_level", 0.4f);
        s.add ("noise_level", 0.8f);
        s.add ("f_type", 3);
        s.add ("f_cutoff", 1500);
        s.add ("e2_d", 0.18f);
        s.add ("rv_mix", s.named ({ "Gated", "Clap" }) ? 0.35f : 0.15f);
    }
    else if (s.named ({ "Tom", "Pew" }))
    {
        s.add ("o1_shape", 0);
        s.add ("o1_level", 1);
        s.add ("e2_d", 0.3f);
        s.add ("m0_src", 3);
        s.add ("m0_dst", 3);
        s.add ("m0_amt", 0.3f);
        s.add ("e1_d", 0.2f);
        s.add ("f_cutoff", 3000);
    }
    else
    {
        s.add ("o1_shape", 3);
        s.add ("o2_level", 0.6f);
        s.add ("o2_shape", 3);
        s.add ("o2_semi", 7);
        s.add ("f_type", 3);
        s.add ("f_cutoff", 2400);
        s.add ("f_reso", 0.5f);
        s.add ("e2_d", 0.12f);
    }
}

void pad (Sheet& s)
{
    s.add ("play_mode", 0);
    s.add ("o1_shape", s.draw (1.6f, 2.2f));
    s.add ("o2_shape", 2);
    s.add ("o2_level", 0.7f);
    s.add ("o2_fine", s.draw (6.0f, 14.0f));
    s.add ("f_type", 1);
    s.add ("f_cutoff", s.draw (500.0f, 2200.0f));
    s.add ("f_reso", s.draw (0.15f, 0.4f));
    s.add ("f_env", 0.15f);
    s.add ("e2_a", s.draw (0.3f, 1.2f));
    s.add ("e2_d", 1.5f);
    s.add ("e2_s", 0.85f);
    s.add ("e2_r", s.draw (0.8f, 2.5f));
    s.add ("e1_a", 0.8f);
    s.add ("e1_d", 2);
    s.add ("c_mix", 0.6f);
    s.add ("rv_mix", s.draw (0.35f, 0.55f));
    s.add ("rv_size", 0.85f);
    s.add ("glide_mode", 0);
    if (s.named ({ "Fifth" }))
        s.add ("o2_semi", 7);
    if (s.named ({ "Drone", "Dark" }))
    {
        s.add ("f_cutoff", 300);
        s.add ("m0_src", 2);
        s.add ("m0_dst", 1);
        s.add ("m0_amt", 0.3f);
        s.add ("l2_rate", 0.07f);
    }
    if (s.named ({ "Acid" }))
    {
        s.add ("f_type", 0);
        s.add ("f_reso", 0.8f);
    }
    if (s.named ({ "Noise", "Wind" }))
        s.add ("noise_level", 0.5f);
    if (s.named ({ "Gate" }))
    {
        s.add ("m1_src", 1);
        s.add ("m1_dst", 14);
        s.add ("m1_amt", -0.9f);
        s.add ("l1_sync", 1);
        s.add ("l1_div", 2);
        s.add ("l1_shape", 4);
    }
    if (s.named ({ "Sweep" }))
    {
        s.add ("m0_src", 2);
        s.add ("m0_dst", 1);
        s.add ("m0_amt", 0.45f);
        s.add ("l2_rate", 0.1f);
    }
    if (s.named ({ "Square" }))
    {
        s.add ("o1_shape", 3);
        s.add ("o2_shape", 3);
    }
}

void effect (Sheet& s)
{
    s.add ("play_mode", 0);
    s.add ("o1_shape", s.named ({ "Siren", "Alarm" }) ? 3.0f : 2.0f);
    s.add ("e2_s", 1);
    s.add ("e2_r", 0.6f);
    s.add ("f_type", 1);
    s.add ("f_cutoff", 1500);
    s.add ("rv_mix", 0.35f);
    s.add ("dl_mix", 0.25f);
    if (s.named ({ "Riser" }))
    {
        s.add ("noise_level", 0.6f);
        s.add ("m0_src", 3);
        s.add ("m0_dst", 3);
        s.add ("m0_amt", 0.4f);
        s.add ("e1_a", 4);
        s.add ("e1_s", 1);
        s.add ("f_env", 0.6f);
    }
    if (s.named ({ "Down", "Drop", "Dive" }))
    {
        s.add ("m0_src", 3);
        s.add ("m0_dst", 3);
        s.add ("m0_amt", -0.5f);
        s.add ("e1_d", 1.5f);
        s.add ("o1_shape", 0);
    }
    if (s.named ({ "Siren", "Alarm" }))
    {
        s.add ("m0_src", 1);
        s.add ("m0_dst", 3);
        s.add ("m0_amt", 0.25f);
        s.add ("l1_rate", s.named ({ "Alarm" }) ? 4.0f : 0.8f);
        s.add ("l1_shape", 1);
    }
    if (s.named ({ "Zap", "Laser" }))
    {
        s.add ("m0_src", 3);
        s.add ("m0_dst", 3);
        s.add ("m0_amt", 0.7f);
        s.add ("e1_d", 0.08f);
        s.add ("e2_s", 0);
        s.add ("e2_d", 0.2f);
    }
    if (s.named ({ "Wind" }))
    {
        s.add ("o1_level", 0);
        s.add ("noise_level", 1);
        s.add ("f_type", 3);
        s.add ("m0_src", 2);
        s.add ("m0_dst", 1);
        s.add ("m0_amt", 0.5f);
        s.add ("l2_rate", 0.15f);
    }
    if (s.named ({ "Glitch", "Bubbles" }))
    {
        s.add ("m0_src", 10);
        s.add ("m0_dst", 3);
        s.add ("m0_amt", 0.3f);
        s.add ("play_mode", 2);
        s.add ("arp_mode", 3);
        s.add ("arp_oct", 3);
        s.add ("seq_rate", 2);
    }
    if (s.named ({ "Whistle" }))
    {
        s.add ("o1_level", 0.05f);
        s.add ("f_reso", 1);
        s.add ("f_cutoff", 1800);
        s.add ("m0_src", 1);
        s.add ("m0_dst", 1);
        s.add ("m0_amt", 0.05f);
        s.add ("l1_rate", 5);
    }
}

void arp (Sheet& s, bool acid)
{
    s.add ("play_mode", 2);
    s.add ("arp_mode", s.named ({ "Down" }) ? 1.0f : s.named ({ "Random" }) ? 3.0f : s.named ({ "Played" }) ? 4.0f : 2.0f);
    s.add ("arp_oct", s.named ({ "Wide" }) ? 3.0f : 2.0f);
    s.add ("seq_rate", s.named ({ "1-32", "Fast" }) ? 2.0f : s.named ({ "1-8", "Slow" }) ? 0.0f : s.named ({ "Triplet" }) ? 4.0f : 1.0f);
    s.add ("o1_shape", s.named ({ "Bell" }) ? 0.0f : 2.0f);
    s.add ("o2_level", 0.5f);
    s.add ("o2_fine", 10);
    s.add ("f_type", acid ? 0.0f : 1.0f);
    s.add ("f_cutoff", s.draw (700.0f, 1800.0f));
    s.add ("f_reso", acid ? 0.8f : 0.4f);
    s.add ("f_env", 0.45f);
    s.add ("e1_d", 0.2f);
    s.add ("e2_d", 0.25f);
    s.add ("e2_s", 0.2f);
    s.add ("seq_gate", 0.6f);
    s.add ("dl_mix", 0.3f);
    s.add ("rv_mix", 0.25f);
    if (s.named ({ "Bell" }))
    {
        s.add ("o2_fm", 0.5f);
        s.add ("o2_semi", 12);
    }
}

void lead (Sheet& s, bool hard, bool trance)
{
    s.add ("play_mode", 0);
    s.add ("glide_mode", 1);
    s.add ("glide", s.draw (0.03f, 0.12f));
    s.add ("o1_shape", 2);
    s.add ("o2_shape", 2);
    s.add ("o2_level", 0.7f);
    s.add ("o2_fine", s.draw (8.0f, 18.0f));
    s.add ("o1_oct", 1);
    s.add ("o2_oct", 1);
    s.add ("f_type", 1);
    s.add ("f_cutoff", s.draw (1500.0f, 4000.0f));
    s.add ("f_reso", s.draw (0.2f, 0.5f));
    s.add ("f_env", 0.25f);
    s.add ("e2_s", 1);
    s.add ("e2_r", 0.25f);
    s.add ("dl_mix", 0.25f);
    s.add ("rv_mix", trance ? 0.4f : 0.25f);
    s.add ("c_mix", trance ? 0.6f : 0.2f);
    if (s.named ({ "Square", "Arcade", "Retro", "Game" }))
    {
        s.add ("o1_shape", 3);
        s.add ("o2_shape", 3);
    }
    if (s.named ({ "Sine", "Soft", "Panfluit" }))
    {
        s.add ("o1_shape", 0.4f);
        s.add ("o2_level", 0.1f);
        s.add ("m0_src", 1);
        s.add ("m0_dst", 3);
        s.add ("m0_amt", 0.01f);
        s.add ("l1_rate", 5.5f);
    }
    if (s.named ({ "Sync" }))
    {
        s.add ("o2_sync", 1);
        s.add ("o2_semi", 7);
        s.add ("m0_src", 3);
        s.add ("m0_dst", 5);
        s.add ("m0_amt", 0.5f);
    }
    if (s.named ({ "Fifth" }))
        s.add ("o2_semi", 7);
    if (s.named ({ "Bell", "DX", "Steeldrum" }))
    {
        s.add ("o1_shape", 0);
        s.add ("o2_fm", 0.6f);
        s.add ("o2_semi", 12);
        s.add ("e2_s", 0);
        s.add ("e2_d", 0.8f);
    }
    if (s.named ({ "Vibrato", "Sax", "Jodel" }))
    {
        s.add ("m0_src", 1);
        s.add ("m0_dst", 3);
        s.add ("m0_amt", 0.012f);
        s.add ("l1_rate", 5.8f);
    }
    if (s.named ({ "Noise" }))
        s.add ("noise_level", 0.4f);
    if (s.named ({ "Screech", "Scream", "Raw", "Terror", "Distorted" }))
    {
        s.add ("f_type", 3);
        s.add ("f_reso", 0.75f);
        s.add ("d_type", 1);
        s.add ("d_drive", 0.8f);
        s.add ("d_mix", 1);
        s.add ("m0_src", 1);
        s.add ("m0_dst", 1);
        s.add ("m0_amt", 0.35f);
        s.add ("l1_sync", 1);
        s.add ("l1_div", 2);
        s.add ("o1_oct", 0);
        s.add ("o2_oct", 0);
    }
    if (s.named ({ "Hoover", "Mentasm" }))
    {
        s.add ("o1_oct", 0);
        s.add ("o2_oct", -1);
        s.add ("o2_fine", 25);
        s.add ("c_mix", 0.9f);
        s.add ("c_depth", 0.8f);
        s.add ("glide_mode", 2);
        s.add ("glide", 0.15f);
        s.add ("m0_src", 3);
        s.add ("m0_dst", 3);
        s.add ("m0_amt", -0.08f);
        s.add ("e1_d", 0.3f);
        s.add ("o1_pw", 0.2f);
        s.add ("o2_pw", 0.3f);
    }
    if (s.named ({ "Pitch", "Big Room" }))
    {
        s.add ("m1_src", 4);
        s.add ("m1_dst", 3);
        s.add ("m1_amt", 0.08f);
    }
    if (s.named ({ "Tuba", "Toeter", "Accordeon", "Blaas" }))
    {
        s.add ("o1_oct", 0);
        s.add ("o2_oct", 0);
        s.add ("f_cutoff", 900);
        s.add ("f_env", 0.5f);
        s.add ("e1_d", 0.25f);
        s.add ("c_mix", 0.4f);
    }
    if (s.named ({ "Robot", "Vocoder" }))
    {
        s.add ("f_type", 3);
        s.add ("f_reso", 0.7f);
        s.add ("m0_src", 1);
        s.add ("m0_dst", 1);
        s.add ("m0_amt", 0.4f);
        s.add ("l1_rate", 7);
    }
    if (hard)
    {
        s.add ("d_drive", s.draw (0.5f, 0.8f));
        s.add ("d_mix", 0.8f);
    }
}

void acidLine (Sheet& s, bool hard)
{
    s.add ("play_mode", 1);
    s.add ("f_type", 0);
    s.add ("o1_shape", s.rng.nextBool() ? 2.0f : 3.0f);
    s.add ("f_cutoff", s.draw (200.0f, 420.0f));
    s.add ("f_reso", s.draw (0.72f, 0.92f));
    s.add ("f_env", s.draw (0.4f, 0.7f));
    s.add ("accent", s.draw (0.7f, 0.95f));
    s.add ("e1_d", s.draw (0.2f, 0.5f));
    s.add ("seq_gate", s.draw (0.45f, 0.7f));
    if (hard)
    {
        s.add ("d_type", 0);
        s.add ("d_drive", s.draw (0.5f, 0.85f));
        s.add ("d_mix", 0.8f);
    }
    if (s.named ({ "Tube" }))
    {
        s.add ("d_type", 0);
        s.add ("d_drive", 0.5f);
        s.add ("d_mix", 0.7f);
    }
    if (s.named ({ "Noisy" }))
        s.add ("noise_level", 0.25f);
    if (s.named ({ "Sync" }))
    {
        s.add ("o2_sync", 1);
        s.add ("o2_level", 0.6f);
        s.add ("o2_semi", 7);
    }
    if (s.named ({ "Sub" }))
        s.add ("sub_level", 0.6f);
    if (s.named ({ "Triplet" }))
        s.add ("seq_rate", 4);
    if (s.named ({ "Swing", "Chicago" }))
        s.add ("seq_swing", 0.4f);
    if (s.named ({ "Detroit", "Deep", "Liquid" }))
    {
        s.add ("dl_mix", 0.25f);
        s.add ("rv_mix", 0.2f);
    }
    if (s.named ({ "Drill", "Uptempo" }))
        s.add ("seq_rate", 2);
}

void stab (Sheet& s, bool hard)
{
    s.add ("play_mode", 1);
    s.add ("o1_shape", s.named ({ "Organ", "Orgel" }) ? 3.0f : 2.0f);
    s.add ("o2_level", 0.7f);
    s.add ("o2_shape", 2);
    s.add ("o2_semi", s.named ({ "Minor" }) ? 3.0f : 7.0f);
    s.add ("f_type", 1);
    s.add ("f_cutoff", s.draw (500.0f, 1300.0f));
    s.add ("f_reso", 0.3f);
    s.add ("f_env", s.draw (0.4f, 0.7f));
    s.add ("e1_d", s.draw (0.12f, 0.3f));
    s.add ("e2_d", s.draw (0.18f, 0.4f));
    s.add ("e2_s", 0);
    s.add ("e2_r", 0.15f);
    s.add ("rv_mix", 0.3f);
    s.add ("dl_mix", 0.2f);
    if (s.named ({ "Piano" }))
    {
        s.add ("o1_shape", 1);
        s.add ("o2_shape", 1);
        s.add ("o2_semi", 12);
        s.add ("e2_d", 0.6f);
    }
    if (s.named ({ "Pluck" }))
    {
        s.add ("e2_d", 0.15f);
        s.add ("f_env", 0.75f);
        s.add ("c_mix", 0.5f);
    }
    if (s.named ({ "Brass" }))
    {
        s.add ("e1_a", 0.06f);
        s.add ("e2_a", 0.02f);
        s.add ("e2_s", 0.7f);
        s.add ("f_env", 0.5f);
    }
    if (hard)
    {
        s.add ("d_drive", 0.7f);
        s.add ("d_mix", 0.8f);
    }
    s.add ("__pattern", 0);
}

void bassLine (Sheet& s, bool hard, bool bass)
{
    s.add ("play_mode", 1);
    s.add ("o1_shape", s.draw (1.8f, 3.0f));
    s.add ("f_type", 1);
    s.add ("f_cutoff", s.draw (180.0f, 700.0f));
    s.add ("f_reso", s.draw (0.2f, 0.55f));
    s.add ("f_env", s.draw (0.3f, 0.6f));
    s.add ("e1_d", s.draw (0.12f, 0.35f));
    s.add ("e2_d", s.draw (0.2f, 0.5f));
    s.add ("e2_s", bass ? 0.6f : 0.2f);
    s.add ("seq_gate", s.draw (0.4f, 0.75f));
    if (bass)
    {
        s.add ("sub_level", s.draw (0.3f, 0.7f));
        s.add ("seq_root", 33);
    }
    if (s.named ({ "Reese" }))
    {
        s.add ("o2_level", 0.9f);
        s.add ("o2_shape", 2);
        s.add ("o2_fine", 22);
        s.add ("c_mix", 0.3f);
        s.add ("play_mode", 0);
    }
    if (s.named ({ "Sub", "Pure" }))
    {
        s.add ("o1_shape", 0);
        s.add ("f_cutoff", 300);
        s.add ("sub_level", 0.8f);
    }
    if (s.named ({ "FM", "Growl" }))
    {
        s.add ("o2_fm", 0.55f);
        s.add ("o2_level", 0);
        s.add ("d_drive", 0.5f);
        s.add ("d_mix", 0.6f);
    }
    if (s.named ({ "Wobble", "Fidget" }))
    {
        s.add ("m0_src", 1);
        s.add ("m0_dst", 1);
        s.add ("m0_amt", 0.4f);
        s.add ("l1_sync", 1);
        s.add ("l1_div", 5);
        s.add ("f_reso", 0.6f);
    }
    if (s.named ({ "Fold" }))
    {
        s.add ("fold_amt", 0.4f);
        s.add ("o1_shape", 1);
    }
    if (s.named ({ "Blip", "Click", "Glass", "Bliep" }))
    {
        s.add ("e2_s", 0);
        s.add ("e2_d", 0.12f);
        s.add ("f_env", 0.7f);
        s.add ("dl_mix", 0.25f);
    }
    if (s.named ({ "Octave", "Disco", "Italo" }))
        s.add ("seq_rate", 0);
    if (s.named ({ "Rolling", "Psy", "Gallop" }))
    {
        s.add ("seq_rate", 1);
        s.add ("seq_gate", 0.35f);
        s.add ("e2_s", 0);
        s.add ("e2_d", 0.12f);
    }
    if (s.named ({ "Reverse" }))
    {
        s.add ("e2_a", 0.15f);
        s.add ("e2_d", 0.2f);
        s.add ("e2_s", 0);
        s.add ("d_drive", 0.6f);
        s.add ("d_mix", 0.8f);
    }
    if (s.named ({ "Rumble", "Industrial" }))
    {
        s.add ("rv_mix", 0.45f);
        s.add ("rv_size", 0.9f);
        s.add ("d_drive", 0.6f);
        s.add ("d_mix", 0.7f);
        s.add ("f_cutoff", 200);
    }
    if (s.named ({ "Donk" }))
    {
        s.add ("o1_shape", 0.5f);
        s.add ("fold_amt", 0.5f);
        s.add ("e2_s", 0);
        s.add ("e2_d", 0.15f);
    }
    if (s.named ({ "Hypnotic", "Berlin", "Kraut", "Sequence", "Seq", "Loop" }))
    {
        s.add ("dl_mix", 0.28f);
        s.add ("rv_mix", 0.2f);
    }
    if (hard)
    {
        s.add ("d_type", 0);
        s.add ("d_drive", s.draw (0.55f, 0.85f));
        s.add ("d_mix", 0.8f);
    }
}
} // namespace

SoundType soundType (const juce::String& category, const juce::String& name)
{
    if (has (name, { "Kick" }))
        return SoundType::Kick;
    if (has (name, { "Snare", "Clap", "Hat", "Perc", "Rim", "Cowbell", "Tom" }))
        return SoundType::Percussion;
    if (has (name, { "Pad", "Drone", "Strings", "Atmos", "Swell" }))
        return SoundType::Pad;
    if (has (name, { "Riser", "Sweep", "Siren", "Zap", "Laser", "Wind", "Alarm", "Glitch", "Whistle", "Drop",
                     "Bubbles", "FX", "Dive" }))
        return SoundType::Effect;
    if (isArp (category, name))
        return SoundType::Arp;
    if (has (name, { "Lead", "Sax", "Panfluit", "Jodel", "Toeter", "Melody", "Bell", "Tuba", "Accordeon",
                     "Steeldrum", "Robot", "Screech", "Scream", "Hoover" }))
        return SoundType::Lead;
    if (isAcid (category, name))
        return SoundType::Acid;
    if (has (name, { "Stab", "Chord", "Piano", "Organ", "Brass", "Pluck", "Orgel", "Hit" }))
        return SoundType::Stab;
    return SoundType::BassLine;
}

PresetParamList design (const juce::String& category, const juce::String& name, unsigned int seed)
{
    const bool hard = has (category, { "Hard", "Raw", "Hardcore", "Uptempo", "Hardstyle" })
                      || has (name, { "Hard", "Distorted", "Industrial", "Gabber", "Terror", "Raw", "Crush" });
    const bool trance = has (name, { "Trance", "Euphoric", "Dream", "Anthem", "Goa", "Psy" });

    Sheet s (name, seed);
    switch (soundType (category, name))
    {
        case SoundType::Kick: kick (s, hard); break;
        case SoundType::Percussion: percussion (s); break;
        case SoundType::Pad: pad (s); break;
        case SoundType::Effect: effect (s); break;
        case SoundType::Arp: arp (s, isAcid (category, name)); break;
        case SoundType::Lead: lead (s, hard, trance); break;
        case SoundType::Acid: acidLine (s, hard); break;
        case SoundType::Stab: stab (s, hard); break;
        case SoundType::BassLine: bassLine (s, hard, isBass (name)); break;
    }
    return std::move (s.out);
}

juce::String defaultPattern (const juce::String& category, const juce::String& name, unsigned int seed)
{
    juce::Random rng ((juce::int64) seed + 7);

    if (has (name, { "Kick" }))
        return has (name, { "Roll" }) ? "0a 0 0a 0 0a 0 0a 0 0a 0 0a 0 0a 0 0a 0"
                                      : "0a . . . 0a . . . 0a . . . 0a . . .";
    if (has (name, { "Snare", "Clap" }))
        return ". . . . 0a . . . . . . . 0a . . .";
    if (has (name, { "Hat" }))
        return has (name, { "Open" }) ? ". . 0 . . . 0 . . . 0 . . . 0 ."
                                      : "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0";

    // Minor pentatonic over two octaves, the root weighted three times and the octave twice.
    static constexpr int scale[10] = { 0, 0, 0, 3, 5, 7, 10, 12, 12, 15 };
    const bool dense = has (category, { "Hardcore", "Uptempo" });
    juce::StringArray tokens;
    for (int i = 0; i < 16; ++i)
    {
        if (! dense && rng.nextFloat() < 0.15f)
        {
            tokens.add (".");
            continue;
        }
        juce::String t (scale[rng.nextInt (10)]);
        if (rng.nextFloat() < 0.25f)
            t << "a";
        if (rng.nextFloat() < 0.15f)
            t << "s";
        tokens.add (t);
    }
    return tokens.joinIntoString (" ");
}
} // namespace zuno::pdesign
