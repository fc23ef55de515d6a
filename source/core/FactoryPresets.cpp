#include "core/FactoryPresets.h"
#include "core/HandPresets.h"
#include "core/OutsideValues.h"
#include "core/QuietWrites.h"
#include "core/Parameters.h"
#include "core/PresetDesigner.h"
#include "core/SeqPattern.h"

namespace zuno
{
const std::vector<PresetName>& presetNames()
{
    static const std::vector<PresetName> table {
    { "Acid Bass", "Squelch Machine", "" },
    { "Acid Bass", "Square Acid", "" },
    { "Acid Bass", "Acid Rain Delay", "" },
    { "Acid Bass", "Distorted Warehouse", "" },
    { "Acid Bass", "Folded Acid", "" },
    { "Acid Bass", "Wobble Acid", "" },
    { "Acid Bass", "Deep Hypnotic", "" },
    { "Acid Bass", "Bitcrush Acid", "" },
    { "Acid Bass", "Random Walk", "" },
    { "Acid Bass", "Chicago 1987", "" },
    { "Acid Bass", "Detroit Underground", "" },
    { "Acid Bass", "Rubber Squelch", "0 12s 0 12s 0 12a 0 . 3 15s 3 15 3 15a 3 ." },
    { "Acid Bass", "Screaming 303", "0a 0 . 0 0a 0 . 0 0a 0 . 0 12a 12 10 7" },
    { "Acid Bass", "Liquid Acid", "0 3 7 3 0 3 10s 7 0 3 7 12a 10 7 3s 0" },
    { "Acid Bass", "Acid Octaves", "0 12 0 12a 0 12 0s 12 0 12 0 12a 10 22 10s 22" },
    { "Acid Bass", "Sparse Acid Tool", ". 0a . . 0 . 12s 0 . 0a . . 3 . 0 ." },
    { "Acid Bass", "Gallop Acid", "0a 0 0 . 0a 0 0 . 3a 3 3 . 5a 5 7s 0" },
    { "Acid Bass", "Triplet Acid", "0 . 0a 0 . 0 12a . 0 . 0a 0 . 3 15a ." },
    { "Acid Bass", "Swing Acid", "0 0 3 5s 7 . 7 5 3s 0 . 0 10 12a 10 7" },
    { "Acid Bass", "Acid Drill", "0a 0 0 0 0a 0 0 0 0a 0 0 0 0a 0s 12 0" },
    { "Acid Bass", "Tube Acid", "" },
    { "Acid Bass", "Sub Acid", "0 . 0 0s 0 . 12 0 0 . 0 3s 5 . 0 0" },
    { "Acid Bass", "Noisy Acid", "" },
    { "Acid Bass", "Sync Acid", "0 15 0 12 0 10 0 7a 0 15 0 12s 0 10s 7 3" },
    { "Acid Lead", "Acid Lead", "" },
    { "Acid Lead", "Sync Scream", "" },
    { "Acid Lead", "High Acid Line", "0 12 7 12 0 12 7 12a 0 12 7 12 3 15 10 15a" },
    { "Acid Lead", "Screamer Lead", "" },
    { "Acid Lead", "Glide Acid Solo", "" },
    { "Acid Lead", "Talking Acid", "" },
    { "Acid Lead", "Acid Arp Lead", "" },
    { "Acid Lead", "Wah Acid Lead", "" },
    { "Acid Lead", "Distorted Acid Lead", "" },
    { "Acid Lead", "Folded Lead", "" },
    { "Acid Lead", "Acid Whistle", "" },
    { "Acid Lead", "Resonant Pluck Lead", "" },
    { "Bass", "Rubber Sub Line", "" },
    { "Bass", "Pure Sub", "" },
    { "Bass", "Analog Bass", "" },
    { "Bass", "Reese Bass", "" },
    { "Bass", "Punchy Seq Bass", "" },
    { "Bass", "Saw Bass", "" },
    { "Bass", "Square Bass", "" },
    { "Bass", "FM Growl Bass", "" },
    { "Bass", "Wobble Bass", "" },
    { "Bass", "Fold Bass", "" },
    { "Bass", "Plucked Bass", "" },
    { "Bass", "Dirty Rave Bass", "" },
    { "Bass", "Deep House Bass", "" },
    { "Bass", "Tech Stab Bass", "" },
    { "Lead", "Supersaw-ish Lead", "" },
    { "Lead", "Square Lead", "" },
    { "Lead", "Sync Lead", "" },
    { "Lead", "Soft Sine Lead", "" },
    { "Lead", "Fat Mono Lead", "" },
    { "Lead", "Fifth Lead", "" },
    { "Lead", "FM Bell Lead", "" },
    { "Lead", "Distorted Lead", "" },
    { "Lead", "Vibrato Lead", "" },
    { "Lead", "Retro Game Lead", "" },
    { "Lead", "Glide Saw Lead", "" },
    { "Lead", "Noise Lead", "" },
    { "Arp", "Rave Arp", "" },
    { "Arp", "Acid Arp", "" },
    { "Arp", "Pluck Arp", "" },
    { "Arp", "Triplet Arp", "" },
    { "Arp", "Random Arp", "" },
    { "Arp", "Down Arp", "" },
    { "Arp", "Bell Arp", "" },
    { "Arp", "Fast Arp 1-32", "" },
    { "Arp", "Wide Arp", "" },
    { "Arp", "Slow Arp 1-8", "" },
    { "Arp", "Played Order Arp", "" },
    { "Sequence", "Noise Snap", "" },
    { "Sequence", "Plucky Sequence", "" },
    { "Sequence", "Minimal Blip", "" },
    { "Sequence", "Techno Stab Seq", "" },
    { "Sequence", "Berlin Sequence", "0 2 3 5 7 8 10 12a 0 2 3 5 7 8s 10 15a" },
    { "Sequence", "Glass Seq", "" },
    { "Sequence", "Bouncy Sequence", "" },
    { "Sequence", "Dub Chord Seq", "" },
    { "Sequence", "Zap Sequence", "" },
    { "Sequence", "Hypnotic Pulse", "0a 0 0s 0 0 0a 0 0s 0 0 0a 0 0s 0 0a 0" },
    { "Sequence", "Kraut Seq", "" },
    { "Rave", "Hoover-ish", "" },
    { "Rave", "Rave Stab", "" },
    { "Rave", "Minor Stab", "" },
    { "Rave", "Organ Stab", "" },
    { "Rave", "Hardcore Stab", "" },
    { "Rave", "Mentasm Screech", "" },
    { "Rave", "Rave Piano-ish", "" },
    { "Rave", "Rave Siren Lead", "" },
    { "Rave", "Donk Bass", "" },
    { "Rave", "Rave Chord Pulse", "" },
    { "Pad", "Warm Pad", "" },
    { "Pad", "Dark Drone", "" },
    { "Pad", "Acid Drone", "" },
    { "Pad", "Glass Pad", "" },
    { "Pad", "Square Pad", "" },
    { "Pad", "Fifth Pad", "" },
    { "Pad", "Noise Wind Pad", "" },
    { "Pad", "Shimmer Pad", "" },
    { "Pad", "Sweep Pad", "" },
    { "FX", "Riser", "" },
    { "FX", "Down Sweep", "" },
    { "FX", "Siren", "" },
    { "FX", "Laser Zap", "" },
    { "FX", "Wind", "" },
    { "FX", "Alarm", "" },
    { "FX", "Glitch Random", "" },
    { "FX", "Self-Osc Whistle", "" },
    { "FX", "Sub Drop", "" },
    { "FX", "Space Bubbles", "" },
    { "Drums", "Kick 909-ish", "" },
    { "Drums", "Kick Hard", "" },
    { "Drums", "Kick Boom", "" },
    { "Drums", "Snare", "" },
    { "Drums", "Clap-ish", "" },
    { "Drums", "Closed Hat", "" },
    { "Drums", "Open Hat", "" },
    { "Drums", "Zap Perc", "" },
    { "Drums", "Rim Click", "" },
    { "Drums", "Cowbell-ish", "" },
    { "Techno", "Techno Rumble", ". 0 0 . . 0 0 . . 0 0 . . 0 0 ." },
    { "Techno", "Rolling Techno Bass", ". 0 0 0 . 0 0 0 . 0 0 0 . 0 0 0" },
    { "Techno", "Dub Techno Chord", ". . 0 . . . . . . . 0 . . . . ." },
    { "Techno", "Peak Time Stab", ". . 0 . . . 0 . . . 0 . . . 0 ." },
    { "Techno", "Minimal Click Bass", "" },
    { "Techno", "Techno Acid Line", "0a 0 12 0 0a 0s 3 0 0a 0 15 0 0a 0s 12 7" },
    { "Techno", "Hypnotic Sequence", "" },
    { "Techno", "Industrial Drone", "" },
    { "Techno", "Techno Kick", "" },
    { "Techno", "Warehouse Lead", "" },
    { "Techno", "Detroit Strings", "" },
    { "House", "Deep House Bassline", "0 . . 0 . . 12 . 0 . . 3 . 0 . 5" },
    { "House", "Organ Bass", "0 . 0 . . 0 . 7 0 . 0 . 10 . 7 ." },
    { "House", "House Chord Pluck", ". . 0 . . 0 . . . . 7 . . 5 . ." },
    { "House", "Acid House", "" },
    { "House", "Garage Bass", "" },
    { "House", "Piano House Stab", "" },
    { "House", "Disco Octave Bass", "" },
    { "House", "Soulful Pad", "" },
    { "House", "House Whistle Lead", "" },
    { "House", "Tech House Bass", ". 0a 0 0 . 0a 0 0 . 0a 0 0 . 0a 0 3" },
    { "Hard Techno Old", "Schranz Loop Bass", ". 0 0 . 0 0 . 0 0 . 0 0 . 0 0 ." },
    { "Hard Techno Old", "Old School Rumble", "" },
    { "Hard Techno Old", "Hard Acid Loop", "" },
    { "Hard Techno Old", "Noise Stab Loop", "" },
    { "Hard Techno Old", "Metallic Perc Loop", "" },
    { "Hard Techno Old", "Hard Kick 2000", "" },
    { "Hard Techno Old", "Schranz Drill", "" },
    { "Hard Techno Old", "Distorted Hoover Loop", "" },
    { "Hard Techno Old", "Tribal Tom Loop", "" },
    { "Hard Techno New", "Rave Kick Distorted", "" },
    { "Hard Techno New", "Industrial Rolling Bass", "" },
    { "Hard Techno New", "Hard Rave Acid", "" },
    { "Hard Techno New", "Rave Hoover Lead", "" },
    { "Hard Techno New", "Trance Gate Stab", "" },
    { "Hard Techno New", "Warehouse Screech", "" },
    { "Hard Techno New", "Industrial Stomp Bass", "" },
    { "Hard Techno New", "Siren Rave FX", "" },
    { "Hard Techno New", "Hard Groove Bass", "" },
    { "Hard Techno New", "Neo Rave Pad", "" },
    { "Hardstyle", "Hardstyle Kick", "" },
    { "Hardstyle", "Euphoric Kick", "" },
    { "Hardstyle", "Reverse Bass", ". . 0s 0 . . 0s 0 . . 0s 0 . . 0s 0" },
    { "Hardstyle", "Reverse Bass Melodic", ". . 0s 0 . . 0s 0 . . 3s 3 . . 5s 5" },
    { "Hardstyle", "Euphoric Lead", "" },
    { "Hardstyle", "Hardstyle Screech", "" },
    { "Hardstyle", "Hardstyle Pluck", "" },
    { "Hardstyle", "Hardstyle Pitch Lead", "" },
    { "Hardstyle", "Hardstyle Chord Pad", "" },
    { "Hardstyle", "Anthem Saw Lead", "" },
    { "Rawstyle", "Raw Kick", "" },
    { "Rawstyle", "Raw Kick Punchy", "" },
    { "Rawstyle", "Raw Screech", "" },
    { "Rawstyle", "FM Raw Lead", "" },
    { "Rawstyle", "Raw Tonal Bass", "" },
    { "Rawstyle", "Zaagtand Screech", "" },
    { "Rawstyle", "Raw Pitch Dive", "" },
    { "Rawstyle", "Raw Atmos Pad", "" },
    { "Rawstyle", "Raw Laser Stab", "" },
    { "Hardcore", "Gabber Kick 93", "" },
    { "Hardcore", "Modern Hardcore Kick", "" },
    { "Hardcore", "Mentasm Hoover", "" },
    { "Hardcore", "Gabber Stab", "" },
    { "Hardcore", "Hardcore Acid", "0a 0 0 0 0a 0 0 0 0a 0 0 0 0a 0 12 0" },
    { "Hardcore", "Hardcore Screech", "" },
    { "Hardcore", "Terror Noise Lead", "" },
    { "Hardcore", "Rotterdam Piano", "" },
    { "Hardcore", "Hardcore Riser", "" },
    { "Hardcore", "Gabber Rolling Bass", "" },
    { "Uptempo", "Uptempo Kick", "" },
    { "Uptempo", "Uptempo Kick Crush", "" },
    { "Uptempo", "Uptempo Screech", "" },
    { "Uptempo", "Uptempo Kick Roll", "0a 0 0a 0 0a 0 0a 0 0a 0 0a 0 0a 0 12a 0" },
    { "Uptempo", "Distorted Melody Lead", "" },
    { "Uptempo", "Uptempo Acid Drill", "" },
    { "Uptempo", "Terror Siren", "" },
    { "Uptempo", "Speedcore Buzz", "" },
    { "Timeline 1990s", "1988 Acid House Line (122)", "" },
    { "Timeline 1990s", "1990 Belgian Hoover (128)", "" },
    { "Timeline 1990s", "1990 Rave Piano Stab (125)", "" },
    { "Timeline 1990s", "1991 Hardcore Rave Stab (135)", "" },
    { "Timeline 1990s", "1991 Mentasm Screech (135)", "" },
    { "Timeline 1990s", "1992 Breakbeat Hoover Bass (140)", "" },
    { "Timeline 1990s", "1992 Detroit Strings (128)", "" },
    { "Timeline 1990s", "1993 Gabber Kick (180)", "" },
    { "Timeline 1990s", "1993 Rotterdam Hoover (180)", "" },
    { "Timeline 1990s", "1993 Trance Acid Arp (138)", "" },
    { "Timeline 1990s", "1994 Happy Hardcore Piano (170)", "" },
    { "Timeline 1990s", "1994 Goa Acid Sequence (145)", "" },
    { "Timeline 1990s", "1995 Hard Trance Saw (145)", "" },
    { "Timeline 1990s", "1996 Hard House Bass (140)", "" },
    { "Timeline 1990s", "1996 Speed Garage Bass (130)", "" },
    { "Timeline 1990s", "1997 Trance Pluck (138)", "" },
    { "Timeline 1990s", "1997 Early Hardcore Screech (190)", "" },
    { "Timeline 1990s", "1998 Schranz Loop (145)", "" },
    { "Timeline 1990s", "1999 Trance Supersaw Lead (140)", "" },
    { "Timeline 2000s", "2000 Hard Trance Acid (150)", "" },
    { "Timeline 2000s", "2001 Nu-Style Gabber Kick (170)", "" },
    { "Timeline 2000s", "2002 Early Hardstyle Kick (140)", "" },
    { "Timeline 2000s", "2003 Hardstyle Reverse Bass (145)", "" },
    { "Timeline 2000s", "2004 Minimal Techno Blip (126)", "" },
    { "Timeline 2000s", "2005 Jumpstyle Bass (140)", "" },
    { "Timeline 2000s", "2006 Electro House Saw Bass (128)", "" },
    { "Timeline 2000s", "2007 Hardstyle Screech (148)", "" },
    { "Timeline 2000s", "2008 Fidget Wobble (130)", "" },
    { "Timeline 2000s", "2009 Euphoric Hardstyle Lead (150)", "" },
    { "Timeline 2010s", "2010 Rawstyle Kick (150)", "" },
    { "Timeline 2010s", "2011 Big Room Lead (128)", "" },
    { "Timeline 2010s", "2012 Raw Screech (150)", "" },
    { "Timeline 2010s", "2013 Frenchcore Kick (200)", "" },
    { "Timeline 2010s", "2014 Deep House Bass (122)", "" },
    { "Timeline 2010s", "2015 Uptempo Kick (200)", "" },
    { "Timeline 2010s", "2016 Rawphoric Lead (152)", "" },
    { "Timeline 2010s", "2017 Industrial Techno Rumble (135)", "" },
    { "Timeline 2010s", "2018 Hard Techno Acid (150)", "" },
    { "Timeline 2010s", "2019 Psytrance Rolling Bass (145)", "" },
    { "Timeline 2020s", "2020 Neo Rave Hoover (150)", "" },
    { "Timeline 2020s", "2021 Hard Groove Bass (145)", "" },
    { "Timeline 2020s", "2022 Industrial Hardcore Kick (180)", "" },
    { "Timeline 2020s", "2023 Rave Trance Lead (155)", "" },
    { "Timeline 2020s", "2024 Hard Techno Kick (160)", "" },
    { "Timeline 2020s", "2025 Schranz Revival Loop (160)", "" },
    { "Timeline 2020s", "2026 Zuno Acid Future (150)", "" },
    { "80s", "Synthpop Bass (120)", "0 0 12 0 0 0 12 0 3 3 15 3 5 5 17 5" },
    { "80s", "Italo Disco Octave Bass (118)", "0 12 0 12 0 12 0 12 3 15 3 15 5 17 5 17" },
    { "80s", "Hi-NRG Pulse (128)", "" },
    { "80s", "Brass Stab 1984", "" },
    { "80s", "Poly Brass Swell", "" },
    { "80s", "Sync Lead Eighties", "" },
    { "80s", "Square Lead Arcade", "" },
    { "80s", "Glassy DX Bell", "" },
    { "80s", "FM Slap Bass", "" },
    { "80s", "Neon Pad", "" },
    { "80s", "Stranger Arp (100)", "" },
    { "80s", "Electro Funk Bass (110)", "" },
    { "80s", "Vocoder-ish Robot", "" },
    { "80s", "Gated Snare Reverb", "" },
    { "80s", "Synth Tom Pew", "" },
    { "80s", "Miami Sax Lead", "" },
    { "80s", "Synthwave Night Drive Bass (100)", "0 0 0 0 0 0 0 0 8 8 8 8 10 10 10 10" },
    { "80s", "New Wave Sequence (130)", "0 12 0 12 0 12 0 12 0 12 0 12 3 15 5 17" },
    { "80s", "Electro Boogie Bass (110)", "0 . . 0 . . 12 . 0 . 3 . 5 . 7 ." },
    { "80s", "Hi-NRG Octave Bass (130)", "0 12 0 12 0 12 0 12 5 17 5 17 7 19 7 19" },
    { "80s", "Space Disco Bass (118)", "0 12 0 12 3 15 3 15 5 17 5 17 3 15 3 15" },
    { "80s", "Minimal Wave Bass (120)", "0 . 0 . 0 . 0 . 3 . 3 . 5 . 5 ." },
    { "80s", "Arcade Square Lead", "" },
    { "80s", "Retro Sync Lead", "" },
    { "80s", "Synth Brass Fanfare", "" },
    { "80s", "DX Electric Piano", "" },
    { "80s", "Poly Strings 1983", "" },
    { "80s", "Juno Chorus Pad", "" },
    { "80s", "Italo Arp Down (120)", "" },
    { "80s", "Laser Tom Fill", "" },
    { "90s", "Eurodance Piano (135)", "" },
    { "90s", "Eurodance Offbeat Bass (135)", ". 0 . 0 . 0 . 0 . 3 . 3 . 5 . 7" },
    { "90s", "Euro Trance Pluck (140)", "" },
    { "90s", "Organ House Bass (125)", "" },
    { "90s", "M1 Style Organ Stab", "" },
    { "90s", "Big Beat Acid (130)", "" },
    { "90s", "Happy Hardcore Stab (170)", "" },
    { "90s", "Happy Hardcore Bass (170)", ". 0 . 0 . 0 . 0 . 5 . 5 . 7 . 7" },
    { "90s", "Dream Trance Lead (138)", "" },
    { "90s", "Gabber Hoover Lead (190)", "" },
    { "90s", "Jungle Reese Bass (165)", "" },
    { "90s", "Garage Organ Pluck (130)", "" },
    { "90s", "Trance Gate Pad (138)", "" },
    { "90s", "Rave Siren 91", "" },
    { "90s", "Bleep Techno (125)", "12 . 12 . 15 . 12 . 19 . 17 . 15 . 12 ." },
    { "90s", "Hard House Hoover (145)", "" },
    { "90s", "Hands Up Supersaw Lead (140)", "" },
    { "90s", "Eurodance Octave Bass (138)", ". 12 . 12 . 12 . 12 . 17 . 17 . 19 . 19" },
    { "90s", "Piano House Chords (124)", "" },
    { "90s", "Rave Hoover Lead 92", "" },
    { "90s", "Acid Trance Line (140)", "0 0 12s 0 3 0a 0 15s 0 0 10a 0 7s 0 12a 0" },
    { "90s", "Goa Rolling Bass (145)", ". 0 0 0 . 0 0 0 . 0 0 0 . 3 0 0" },
    { "90s", "Hardcore Breakbeat Stab (150)", "" },
    { "90s", "Trance Arp Up (138)", "" },
    { "90s", "Detroit Strings Pad", "" },
    { "90s", "Big Beat Wobble Bass (128)", "0 . 0 0 . 0 . 0 3 . 3 3 . 5 . 7" },
    { "90s", "Jumpstyle Bass (140)", "0 . 12 . 0 . 12 . 0 . 12 . 0 . 12 ." },
    { "90s", "Garage Sub Bass (132)", "0 . . 0 . . 0 . . 0 . 3 . . 5 ." },
    { "90s", "Happy Hardcore Pluck (175)", "" },
    { "90s", "Rave Whistle", "" },
    { "Foute Muziek", "Apres-Ski Accordeon", "" },
    { "Foute Muziek", "Polonaise Tuba (128)", "0a . 7 . 0a . 7 . 5a . 0 . 7a . 0 ." },
    { "Foute Muziek", "Kermis Toeter", "" },
    { "Foute Muziek", "Schlager Brass Stab", "" },
    { "Foute Muziek", "Carnaval Hoempa (140)", "0a 12 7 12 0a 12 7 12 5a 17 12 17 7a 19 14 19" },
    { "Foute Muziek", "Kermis House Bliep (140)", "0 0 12 0 0 0 12 0 0 0 12 0 7 7 12 12a" },
    { "Foute Muziek", "Boerenhouse Lead (140)", "" },
    { "Foute Muziek", "Panfluit Romantiek", "" },
    { "Foute Muziek", "Piano Bar Hit", "" },
    { "Foute Muziek", "Feestorgel", "" },
    { "Foute Muziek", "Hakkuh Party Kick (180)", "" },
    { "Foute Muziek", "Eurodance Hands Up Lead (140)", "" },
    { "Foute Muziek", "Cheesy Saxofoon", "" },
    { "Foute Muziek", "Tropical Steeldrum", "" },
    { "Foute Muziek", "Bootjesbass (137)", "" },
    { "Foute Muziek", "Hollandse Hit Strings", "" },
    { "Foute Muziek", "Zuipkeet Siren", "" },
    { "Foute Muziek", "Toeter Blaas Stab", "" },
    { "Foute Muziek", "Jodel Lead", "" },
    { "Foute Muziek", "Wedding DJ Clap Riser", "" },
    { "Foute Muziek", "Hollandse Smartlap Accordeon", "" },
    { "Foute Muziek", "Apres-Ski Hakkebass (140)", "0a 0 12 0 0a 0 12 0 5a 5 17 5 7a 7 19 7" },
    { "Foute Muziek", "Oktoberfest Hoempa (130)", "0a . 7 . 0a . 7 . 5a . 0 . 7a . 0 ." },
    { "Foute Muziek", "Polka Bass (150)", "0a . 7 . 0a . 7 . 5a . 0 . 5a . 0 ." },
    { "Foute Muziek", "Hakkuh Bliep (180)", "0a . 12 . 0a . 12 . 0a . 12 . 7a . 12 ." },
    { "Foute Muziek", "Zomerhit Steeldrum", "" },
    { "Foute Muziek", "Feestband Brass Stab", "" },
    { "Foute Muziek", "Carnaval Toeter Lead", "" },
    { "Foute Muziek", "Kermis Hoover (150)", "" },
    { "Foute Muziek", "Smartlap Strings", "" },
    { "Foute Muziek", "Bruiloft Piano", "" },
    { "Foute Muziek", "Volkszanger Vibrato Lead", "" },
    { "Foute Muziek", "Songfestival Key Change Lead", "" },
    { "Foute Muziek", "Foute Hardstyle Distorted Lead", "" },
    { "Foute Muziek", "Tentfeest Siren", "" },
    { "Templates", "Init", "" },
    { "Templates", "Init Acid Seq", "" },
    };
    return table;
}

namespace
{
const char* const flatPattern = "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0";

const HandPreset* findHand (const juce::String& name)
{
    for (auto& h : handPresets())
        if (name == h.name)
            return &h;
    return nullptr;
}

FactoryPreset buildEntry (const PresetName& row)
{
    FactoryPreset p;
    p.category = row.category;
    p.name = row.name;
    const juce::String rowPattern (row.pattern);

    if (p.name == "Init" || p.name == "Init Acid Seq")
    {
        p.pattern = flatPattern;
        p.params.emplace_back ("play_mode", p.name == "Init" ? 0.0f : 1.0f);
        return p;
    }

    if (auto* hand = findHand (p.name))
    {
        p.pattern = hand->pattern;
        for (auto& [id, value] : hand->params)
            p.params.emplace_back (id, value);
        return p;
    }

    const auto seed = (unsigned int) p.name.hashCode();
    bool stab = false;
    for (auto& entry : pdesign::design (p.category, p.name, seed))
    {
        if (entry.first == "__pattern")
            stab = true;
        else
            p.params.push_back (entry);
    }

    if (rowPattern.isNotEmpty())
        p.pattern = rowPattern;
    else if (stab)
        p.pattern = pdesign::has (p.name, { "Chord", "Dub" }) ? ". . 0 . . . . . . . 0 . . . . ."
                                                             : ". . 0 . . . 0 . . . 0 . . . 0 .";
    else
        p.pattern = pdesign::defaultPattern (p.category, p.name, seed);
    return p;
}

// Sequencer step ids are "s" followed by the step number; no other id starts that way.
bool isStepParam (const juce::String& id)
{
    return id.length() >= 2 && id[0] == 's' && juce::CharacterFunctions::isDigit (id[1]);
}

void setPlain (juce::RangedAudioParameter& p, float value)
{
    writeParameter (p, p.convertTo0to1 (checkedPlainValue (p, (double) value)));
}

} // namespace

const std::vector<FactoryPreset>& factoryPresets()
{
    static const std::vector<FactoryPreset> list = [] {
        std::vector<FactoryPreset> out;
        out.reserve (presetNames().size());
        for (auto& row : presetNames())
            out.push_back (buildEntry (row));
        return out;
    }();
    return list;
}

int findFactoryPreset (const juce::String& name)
{
    const auto& list = factoryPresets();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].name == name)
            return (int) i;
    return -1;
}

void applyFactoryPreset (juce::AudioProcessorValueTreeState& state, int index)
{
    const auto& list = factoryPresets();
    if (index < 0 || index >= (int) list.size())
        return;
    const auto& preset = list[(size_t) index];

    auto* lockValue = state.getRawParameterValue ("live_lock");
    const bool locked = lockValue != nullptr && lockValue->load() > 0.5f;

    for (auto* param : state.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        if (ranged == nullptr)
            continue;
        const auto id = ranged->getParameterID();
        if (! isSynthParam (id) || isStepParam (id) || (locked && isMasterParam (id)))
            continue;
        writeParameter (*ranged, ranged->getDefaultValue());
    }

    for (auto& [id, value] : preset.params)
    {
        if (locked && isMasterParam (id))
            continue;
        if (auto* p = state.getParameter (id))
            setPlain (*p, value);
    }

    applyPattern (state, preset.pattern);
}
} // namespace zuno
