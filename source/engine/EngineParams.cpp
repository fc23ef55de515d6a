#include "engine/EngineParams.h"

namespace zuno
{
EngineParams::EngineParams()
    : o1_shape (2.0f), o1_oct (0.0f), o1_semi (0.0f), o1_fine (0.0f), o1_pw (0.5f), o1_level (0.8f),
      o2_shape (3.0f), o2_oct (0.0f), o2_semi (0.0f), o2_fine (7.0f), o2_pw (0.5f), o2_level (0.0f),
      o2_fm (0.0f), o2_sync (false),
      sub_level (0.0f), noise_level (0.0f), fold_amt (0.0f), fold_sym (0.0f),
      f_type (0),
      f_cutoff (400.0f), f_reso (0.7f), f_env (0.6f), f_drive (0.3f), f_key (0.3f),
      accent (0.7f),
      e1_a (0.001f), e1_d (0.3f), e1_s (0.0f), e1_r (0.1f),
      e2_a (0.001f), e2_d (0.6f), e2_s (0.9f), e2_r (0.02f),
      l1_rate (2.0f), l2_rate (0.5f),
      l1_sync (false), l2_sync (false), l1_retrig (false), l2_retrig (false),
      l1_div (8), l2_div (10),
      l1_shape (0), l2_shape (1),
      glide (0.06f), bend_range (2.0f), vel_sens (0.3f), drift (0.15f),
      oversampling (2),
      uni_voices (1),
      uni_detune (0.3f),
      macro1 (0.0f), macro2 (0.0f), macro3 (0.0f), macro4 (0.0f),
      glide_mode (1),
      legato_retrig (false),
      modSrc {}, modDst {}, modAmt {},
      play_mode (1),
      seq_len (16), seq_rate (1), root (36), arp_mode (0), arp_oct (1),
      seq_swing (0.0f), seq_gate (0.5f),
      d_type (0),
      d_drive (0.3f), d_tone (0.7f), d_mix (0.0f),
      c_rate (0.5f), c_depth (0.5f), c_mix (0.0f),
      dl_div (5),
      dl_fb (0.4f), dl_tone (0.6f), dl_mix (0.0f),
      dl_pp (true),
      rv_size (0.6f), rv_damp (0.5f), rv_width (1.0f), rv_mix (0.0f),
      masterGain (0.5f),
      filterThrow (0.0f)
{
}
} // namespace zuno
