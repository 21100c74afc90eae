/*
 * Holds the help panel's whole text as compile-time tables. Each section is an id, a title and a
 * span of blocks. Each block is a paragraph, subheading, note, key table, parameter table or set
 * of monospaced lines, built by small constexpr helpers that set only the fields that kind uses.
 * The navigation section takes its rows from the canvas's gesture table, so the help and the
 * gestures share one source. Checks run by static_assert reject malformed ids, empty blocks and
 * unpaired inline marks at build time, and sections() hands the finished table out as a span.
 */
#include "VeltraneApp/Help/HelpContent.h"

#include "VeltraneApp/CanvasGestures.h"

#include <array>
#include <iterator>

namespace veltrane {

namespace {

using Kind = HelpBlock::Kind;

// Builds a block of one of the text kinds, and every other field keeps its default. Being
// constexpr lets the arrays below be constant-initialised and walked by the static_assert checks
// at the end of the file.
constexpr HelpBlock text(Kind kind, std::string_view t)
{
    HelpBlock b;
    b.kind = kind;
    b.text = t;
    return b;
}
// paragraph, subheading and note differ only in the kind they stamp, which sets how the panel lays
// the text out and which checks blocksWellFormed applies: a subheading needs text but is not
// scanned for marks.
constexpr HelpBlock paragraph(std::string_view t) { return text(Kind::paragraph, t); }
constexpr HelpBlock subheading(std::string_view t) { return text(Kind::subheading, t); }
constexpr HelpBlock note(std::string_view t) { return text(Kind::note, t); }
// The span only points at the rows; every table passed in below is a namespace-scope constexpr
// array, so its rows live as long as the program and the span never outlives them.
constexpr HelpBlock keys(std::span<const HelpKey> rows)
{
    HelpBlock b;
    b.kind = Kind::keys;
    b.keys = rows;
    return b;
}
constexpr HelpBlock params(std::span<const HelpParam> rows)
{
    HelpBlock b;
    b.kind = Kind::params;
    b.params = rows;
    return b;
}
// boxed is stored as given; in this file the effect chain passes false, and the QWERTY layout and
// the readout sample pass true.
constexpr HelpBlock mono(std::span<const std::string_view> lines, bool boxed)
{
    HelpBlock b;
    b.kind = Kind::mono;
    b.lines = lines;
    b.boxed = boxed;
    return b;
}

// ---- overview ----
constexpr HelpBlock overview[] = {
    paragraph("Veltrane is a **visual audio instrument** where fractal geometry becomes an interactive interface "
              "for sound synthesis. Navigate fractal landscapes to generate unique tones — every position in fractal "
              "space maps to a unique frequency and timbre."),
    paragraph("Audio analysis feeds back into the fractal visualization, creating a live audiovisual feedback loop. "
              "There are no wrong moves — just exploration."),
};

// ---- getting-started ----
constexpr HelpBlock gettingStarted[] = {
    paragraph("**1.** Press `Space` or click **PLAY** in the top bar to begin the drone."),
    paragraph("**2.** Click and drag the fractal canvas to pan; scroll to zoom. The sound changes as you navigate."),
    paragraph("**3.** Adjust sound parameters in the **SOUND** tab on the right panel."),
    paragraph("**4.** Enable automated movement in the **MOVEMENT** tab for generative sequences."),
};

// ---- top-bar ----
// The fractal and palette chips show the names of the formula and the palette in use (here the
// ones a first start shows).
constexpr HelpParam topBarControls[] = {
    {"**⊙ VELTRANE** logo", "Click to hide the HUD (Esc brings it back, or H while no tone is locked)"},
    {"**HELP**", "Opens this help panel"},
    {"**MANDELBROT ▾**", "The fractal type in use: click to choose another"},
    {"**OBSIDIAN ▾**", "The color palette in use: click to switch"},
    {"**PRESETS**", "Save, load, import/export presets"},
    {"**PLAY / STOP**", "Start or stop the audio drone"},
    {"**LOCK / LOCKED**", "Freeze tone & enable keyboard"},
    {"**MIDI**", "Export locked tone as .mid (when locked)"},
    {"**ADG**", "Export for Ableton Live (when locked)"},
    {"Output level", "Level meter, red above 80%; its dots light while the drone plays"},
    {"**Vol**", "Master volume slider (0–100%)"},
};
// A section that holds a single table still needs its own block array, since a section refers to
// its blocks as a span; fractal types, palettes, scopes, the visual tab and requirements follow
// the same pattern.
constexpr HelpBlock topBar[] = {params(topBarControls)};

// ---- fractal-types ----
constexpr HelpParam fractalTypeRows[] = {
    {"**Mandelbrot**", "Default. Complex boundary regions"},
    {"**Julia**", "Parameterized set, paired with FM synth"},
    {"**Burning Ship**", "Absolute-value variant, sharp angles"},
    {"**Tricorn**", "Conjugate variant, mirror symmetries"},
    {"**Newton**", "Root-finding fractal, unique dynamics"},
    {"**Celtic**", "Mandelbrot folded flat: knotwork wings and tall spires"},
    {"**Buffalo**", "Burning Ship and Celtic folds together: a horned, rocky mass"},
    {"**Perpendicular Ship**", "Half a Burning Ship fold: a bird shape, with ships along straight lines"},
    {"**Multibrot 3**", "z³ + c: two-lobed, with three-armed spirals"},
    {"**Multibrot 4**", "z⁴ + c: three-lobed, with four-armed spirals"},
};
constexpr HelpBlock fractalTypes[] = {params(fractalTypeRows)};

// ---- color-palettes ----
constexpr HelpParam paletteRows[] = {
    {"**Obsidian**", "Dark blues, teals, purples"},
    {"**Ember**", "Warm oranges, reds, golds"},
    {"**Spectrum**", "Full HSL rainbow cycle"},
    {"**Aurora**", "Northern lights: greens, teals"},
    {"**Void**", "Synthwave: magentas, cyans, blacks"},
    {"**Ocean**", "Deep sea blues, teals and sea foam"},
    {"**Sunset**", "Violet, rose, orange and gold"},
    {"**Forest**", "Deep greens, moss, lime and bark"},
    {"**Glacier**", "Steel and ice blues, white, lavender"},
    {"**Gilded**", "Bronze, gold, cream and copper"},
    {"**Ink**", "Black, greys and paper white"},
    {"**Thermal**", "A heat camera: purple, red, orange, yellow, white"},
    {"**Candy**", "Pastel pink, mint, lemon and lilac"},
};
constexpr HelpBlock colorPalettes[] = {params(paletteRows)};

// ---- navigation ----
// The canvas's own table of gestures, the mouse's first, then the touchpad's and the wheel's.
template <bool touchpad>
constexpr auto canvasRows()
{
    // The row count must be a constant to size std::array, so an immediately invoked lambda
    // computes it from the gesture table, adding each bool comparison as 0 or 1. With five mouse
    // rows and three touchpad rows, n is 5 for canvasRows<false>() and 3 for canvasRows<true>().
    constexpr std::size_t n = [] {
        std::size_t count = 0;
        for (const CanvasGestureRow& g : CanvasGestures::table) count += g.touchpad == touchpad;
        return count;
    }();
    // Value-initialised first, since a constant-evaluated function may not read elements left
    // uninitialised. It is then filled in table order, so the rows keep the gesture table's order
    // and i ends equal to n.
    std::array<HelpParam, n> rows{};
    std::size_t i = 0;
    for (const CanvasGestureRow& g : CanvasGestures::table)
        if (g.touchpad == touchpad) rows[i++] = {g.name, g.does};
    return rows;
}
// Evaluated at compile time into static constants. The navigation blocks take spans of them, so
// the help follows the gesture table with no second copy to keep in step.
constexpr auto pointerRows = canvasRows<false>();
constexpr auto touchpadRows = canvasRows<true>();
// Subheadings and tables alternate: each subheading names the table that follows it.
constexpr HelpBlock navigation[] = {
    subheading("Mouse / Touchpad"),
    params(pointerRows),
    subheading("Touchpad & Wheel Gestures"),
    params(touchpadRows),
};

// ---- keyboard ----
constexpr HelpKey navigationKeys[] = {
    {"↑ ↓ ← →", "Fine pan (~10% viewport)"},
    {"+ / -", "Zoom in / out (x1.2)"},
    {"[ / ]", "Iterations -/+ 16"},
    {"R", "Fly back to the whole fractal"},
};
constexpr HelpKey audioKeys[] = {
    {"Space", "Play / stop audio"},
    {"1 2 3 4", "Subtractive / FM / AM / Orbit voice"},
    {"H", "Toggle HUD visibility (a note while a tone is locked)"},
    {"M", "Toggle Mandelbrot / Julia"},
    {"G", "Toggle movement engine"},
    {"P", "Open preset menu"},
    {"Ctrl+S", "Save the view as a preset"},
    {"Esc", "Close open panels (with none open, hide or show the HUD)"},
};
constexpr HelpKey toneLockKeys[] = {
    {"Z / X", "Octave down / up"},
    {"A–J, K, O, L", "QWERTY piano keys"},
    {"Return", "Play / stop the melody"},
    {"Ctrl+Alt+F", "Fly with the melody on / off"},
    {"Ctrl+Alt+Shift+F", "New flight route"},
    {"Ctrl+O", "Import a MIDI file as a melody"},
};
// clang-format off
constexpr HelpBlock keyboard[] = {
    subheading("Navigation"), keys(navigationKeys),
    subheading("Audio & UI"), keys(audioKeys),
    subheading("Tone Lock Mode"), keys(toneLockKeys),
};
// clang-format on

// ---- audio-engine ----
constexpr std::string_view effectChain[] = {
    "Oscillator → Filter → Distortion → BitCrusher → Chorus → Phaser → PitchShift → FreqShift → Delay → Reverb → "
    "Stereo → Compressor → Limiter → Output",
};
// The effect chain is a single string made from two adjacent literals that the compiler joins, so
// the mono block shows it as one entry rather than two.
constexpr HelpBlock audioEngine[] = {
    paragraph("The audio engine is a **native synthesizer** running on JACK, PulseAudio or ALSA, with a full effects "
              "chain:"),
    mono(effectChain, false),
};

// ---- synthesis-modes ----
constexpr HelpParam subtractiveRow[] = {{"`1` **Subtractive**", "Fat oscillator, 3-voice unison. Default"}};
// Each synthesis mode has its own one-row table so that its note can sit right under it; a single
// four-row table would leave all four notes after the last row.
constexpr HelpParam fmRow[] = {{"`2` **FM**", "Frequency modulation. Paired with Julia"}};
constexpr HelpParam amRow[] = {{"`3` **AM**", "Amplitude modulation"}};
constexpr HelpParam orbitRow[] = {{"`4` **Orbit**", "The center point's orbit becomes the waveform's harmonics"}};
constexpr HelpBlock synthesisModes[] = {
    params(subtractiveRow),
    note("Waveforms: sine, sawtooth, square, triangle, pulse, PWM. Classic analog character with detuned unison "
         "spread."),
    params(fmRow),
    note("Harmonicity + modulation index control. Produces complex, metallic, evolving timbres."),
    params(amRow),
    note("Oscillator modulated by a sine wave. Produces sideband-rich, bright tones."),
    params(orbitRow),
    note("Orbit mode is the fractal made audible: each step of the orbit under the crosshair becomes one harmonic "
         "(real part → cosine, imaginary part → sine). Inside the set the tone is stable and rich; drag toward the "
         "boundary and it evolves with every pixel."),
};

// ---- sound-controls ----
// One row per section of the Sound tab, in its order, naming the knobs and sliders it holds by the
// labels they show.
constexpr HelpParam soundControlRows[] = {
    {"**Voice**", "Synth mode, map, waveform; Freq, Sub, Glide, Ratio, LFO, Mod Idx"},
    {"**Filter**", "Type, slope; Cutoff (20–20kHz), Reso, Glue"},
    {"**Noise**", "Type (white/pink/brown), Level"},
    {"**Drive**", "Distortion, BitCrush (1–16 bit)"},
    {"**Delay**", "Time, Feedback, Wet"},
    {"**Reverb**", "Wet, Decay (0.1–10s)"},
    {"**Modulation**", "Chorus, Phaser Rate, Phaser Depth"},
    {"**Spatial**", "Stereo Width"},
    {"**Pitch**", "Shift (±12 semitones), Freq Shift (0–500 Hz)"},
};
constexpr HelpBlock soundControls[] = {
    paragraph("The **SOUND** tab on the right panel provides direct control over all audio parameters via knobs and "
              "sliders:"),
    params(soundControlRows),
    note("Manual adjustments override fractal-mapped values. When tone is **LOCKED**, fractal navigation no longer "
         "affects audio parameters."),
};

// ---- mapping ----
constexpr HelpParam mappingRows[] = {
    {"X position", "Oscillator frequency (80–880 Hz)"}, {"Y position", "Harmonic ratio (0.5–8.0)"},
    {"Zoom level", "Filter cutoff, Q, reverb, stereo"}, {"Max iterations", "Distortion amount"},
    {"Rotation angle", "LFO rate (0.1–8 Hz)"},          {"Region complexity", "Reverb, chorus, noise, delay, FM"},
};
constexpr HelpBlock mapping[] = {
    paragraph("As you navigate the fractal, these parameters update automatically:"),
    params(mappingRows),
    note("**Region complexity** (entropy) is estimated from the local fractal iteration distribution. Complex "
         "boundary regions drive richer effects; simple interior regions are quieter and drier."),
};

// ---- audio-reactive ----
// What the picture's post effects do with each measure of the sound: loudness lifts the exposure,
// bass feeds the glow and warms the light, mid turns the hue, treble and onsets fringe the colours.
constexpr HelpParam reactiveRows[] = {
    {"Amplitude (RMS)", "Color brightness + edge glow"},
    {"Bass (0–250 Hz)", "Stronger glow, warmer light"},
    {"Mid (250–2kHz)", "Color cycling speed"},
    {"Treble (2k–16kHz)", "Chromatic aberration toward the edges"},
    {"Transients", "Flash of light and glow + chromatic aberration"},
};
constexpr HelpBlock audioReactive[] = {
    paragraph("The audio analysis feeds back into the fractal shader in real time:"),
    params(reactiveRows),
    note("This creates a bidirectional feedback loop: fractal position shapes the sound, and the sound shapes the "
         "visual rendering."),
};

// ---- tone-locking ----
constexpr std::string_view qwertyLayout[] = {
    "A=C  W=C#  S=D  E=D#  D=E  F=F",
    "T=F#  G=G  Y=G#  H=A  U=A#  J=B",
    "K=C+1  O=C#+1  L=D+1",
};
// Every paragraph here passes through marksPaired at compile time, so an odd number of backticks
// or of ** pairs in any of them stops the build.
constexpr HelpBlock toneLocking[] = {
    paragraph("**Lock** freezes all audio parameters and switches from continuous drone to discrete keyboard note "
              "input."),
    subheading("How to use"),
    paragraph("1. Start audio playback and navigate to a desired sound."),
    paragraph("2. Click **LOCK** to capture the current tone. A virtual piano appears at the bottom, as wide as the "
              "window allows, up to four octaves. The letters on its keys are the computer keys that play them."),
    paragraph("3. Play notes using the QWERTY keyboard, MIDI controller, or by clicking the on-screen piano keys."),
    paragraph("4. Use `Z`/`X` to shift octaves. Up to 32 notes at once, shared with the melody."),
    paragraph("5. Click **LOCKED** again to unlock and resume drone navigation."),
    paragraph("While the tone is locked, **RESET** in the Sound panel (or Sound → **Reset Tone**, `Ctrl+Alt+R`) puts "
              "it back to the sound of the preset you loaded last, or the starting sound if you haven't loaded one. "
              "The volume stays as it is, and a melody carries on in the new tone's key."),
    subheading("Melodies"),
    paragraph("The melody bar above the keyboard plays a **preset melody** on the locked tone, in the key of the note "
              "you locked: classics such as Ode to Joy, Für Elise and Canon in D, or Spiral, Orbit and Event "
              "Horizon, written for Veltrane. **Return** or **PLAY** starts and stops it, **LOOP** repeats it, "
              "**BASS** adds a simple bass line (on at first), **− / +** change the tempo, and `Z` and `X` move it "
              "by octaves like the keyboard. The keys light as the tune plays them, blue for the bass, and you can "
              "play along."),
    paragraph("**More classics:** forty public-domain pieces are listed under the presets, from Bach's Prelude in C "
              "and Mozart's Rondo alla Turca to Chopin's Raindrop Prelude, Schumann's Träumerei, Satie's three "
              "Gymnopédies, Debussy's Clair de Lune and Joplin's Maple Leaf Rag, and three carols: The First Noel, "
              "O Come, O Come, Emmanuel and The Holly and the Ivy. Most play their opening section, a few the whole "
              "piece, with its harmony; a left hand or lower voices play as the bass line. The scores are "
              "Veltrane's own transcriptions of the public-domain originals."),
    paragraph("Melody notes go out on MIDI channel 1 with the keyboard's and the bass on channel 2 (Sound → MIDI "
              "Out), so another instrument can take either part. A take records both like any other note, even one "
              "started partway through the tune."),
    paragraph("**REC** (`Ctrl+Shift+M`) records the melody as a movie: it plays the tune once from the top while "
              "logging a take, carries on two seconds while the last notes ring out, then asks where to save the "
              "movie with its sound and, if you like, a WAV of the sound. **REC**, **Return** or **STOP** end it "
              "early; panning, zooming and playing along are recorded too."),
    paragraph("Movies show the controls and keyboard as they were, over the picture: the keys light as the notes "
              "sound, the scopes follow the sound, and the panels stay in view the whole time. Untick **Show the "
              "controls and keyboard** when saving for the picture alone."),
    paragraph("**FLY** (`Ctrl+Alt+F`) flies the camera across the fractal on a route planned from the music. Each "
              "phrase is a shot: on its first beat the camera sets off for a new, detailed place, lands partway "
              "through and drifts there until the next. Loud, busy phrases dive deep and arrive quickly, quiet ones "
              "drift, and a sudden hush pulls the camera back. A returning theme goes back to the place found the "
              "first time, a little closer in; a phrase played twice running dives straight down; halfway through a "
              "longer tune the camera pulls back and dives somewhere new; the last phrase is the deepest dive. Every "
              "note pushes the view (more for the bass, more again on the first beat of a bar), and the view sways "
              "with the rise and fall of the tune."),
    paragraph("During a flight the colours surge on every beat (most on the first beat of a bar, more in louder "
              "phrases) and every note or chord nudges them. Each chord shifts them by its distance from the home "
              "key, so a chord always brings back its colours and coming home brings back the home colours; after a "
              "change of scene they flow the other way. In fast music only the first beat of each bar surges, so "
              "they never pulse more than two and a half times a second. Sound → **Cycle Colours While Flying** "
              "switches them off. A flight starts from the current place, fractal and colours, and choosing a "
              "palette puts its colours back where they start."),
    paragraph("**⤮** (`Ctrl+Alt+Shift+F`) plans a new route from the next phrase. With **LOOP** on, each pass of the "
              "tune flies on from where the last one ended; panning or zooming makes the flight let go until the "
              "tune starts over. With **FLY** on, **REC** films the flight. Flying leaves the locked tone unchanged, "
              "except the **orbit voice**, whose timbre always comes from the view."),
    paragraph("**Your own tunes:** choose **Import MIDI File…** at the bottom of the melody list (`Ctrl+O`) or drop "
              "a MIDI file on the window. Drums are left out, low parts play as the bass line and the rest as the "
              "tune, transposed to the locked note. Imported tunes stay in ~/.local/share/Veltrane/Melodies until "
              "you remove them with **×** in the list."),
    subheading("QWERTY Piano Layout"),
    mono(qwertyLayout, true),
};

// ---- movement ----
constexpr HelpParam clockRows[] = {
    {"BPM", "40–300 beats per minute"},
    {"**/1** to **/16**", "1, 2, 4, 8, or 16 ticks per beat"},
    {"Glide", "0.01–1.0 (smooth interpolation)"},
};
// Each movement mode is a bold paragraph followed by a note with its settings; the closing note
// applies to every mode.
constexpr HelpBlock movement[] = {
    paragraph("The movement engine automatically navigates the fractal, generating discrete step-notes synchronized "
              "to a clock. Toggle with `G` or in the **MOVEMENT** tab."),
    subheading("Clock Settings"),
    params(clockRows),
    subheading("Movement Modes"),
    paragraph("**ARP — Arpeggiator**"),
    note("Cycles through positions in sequence. Patterns: Up, Down, Random, Pendulum. Configure step count (3–16), "
         "radius, axis (XY / X / Y), and rate."),
    paragraph("**EUC — Euclidean Rhythm**"),
    note("Distributes N pulses evenly across K steps (Bjorklund algorithm). Configure pulses, steps, offset, axis "
         "(Combined / X / Y / Zoom / Rotation), step size, and rate."),
    paragraph("**MKV — Markov Chain**"),
    note("Stochastic movement with drift and occasional jumps. Configure drift amount (0–1), jump probability (0–1), "
         "memory depth (1–4), and boundary attraction (0–1)."),
    paragraph("**LSY — L-System**"),
    note("Follows Lindenmayer system paths. Presets: Hilbert, Dragon, Sierpinski, Koch. Configure axiom, rules, "
         "iterations (1–6), step size, angle (degrees), and rate."),
    note("**Manual override:** Dragging or zooming the fractal pauses the movement engine for 2 seconds, then it "
         "resumes automatically."),
};

// ---- deep-zoom ----
constexpr HelpBlock deepZoom[] = {
    paragraph("Veltrane renders down to **10³⁰⁰ times** magnification. Past about 2,500× the renderer switches to "
              "**perturbation**: the view's centre is iterated in double precision, or in exact fixed-point "
              "arithmetic for the deepest views, and every pixel tracks only its tiny difference from that "
              "reference, so the image stays sharp. The coordinate display shows **PERTURBATION** while it is "
              "active."),
    paragraph("Past **10³⁰×** those differences are smaller than a float can hold, so each one carries its own "
              "exponent (**RESCALED** in the Visual tab), and long stretches where a pixel simply follows the "
              "reference are skipped in one step. A view at 10³⁰⁰× refines fully in a fraction of a second."),
    paragraph("Iterations follow zoom automatically. Deep views are heavier, so the renderer lowers its internal "
              "resolution to hold 60 fps and raises it again when the scene settles (see the **VISUAL** tab)."),
};

// ---- key-scale ----
constexpr HelpParam keyScaleRows[] = {
    {"Glide", "Portamento between notes (Sound → Voice)"},
    {"Sub", "Sine one octave below the drone"},
    {"Glue", "Master compression amount"},
};
constexpr HelpBlock keyScale[] = {
    paragraph("The **♩ FREE** chip in the top bar sets a root note and scale. With a scale active, the horizontal "
              "position snaps to scale degrees, so panning plays a melody instead of a slide, and movement engines "
              "sequence in key."),
    params(keyScaleRows),
};

// ---- scopes ----
constexpr HelpParam scopeRows[] = {
    {"**Orbit**", "Path of the center point under iteration"},
    {"**Wave**", "Master output waveform"},
    {"**Spectrum**", "Log-spaced frequency content"},
};
constexpr HelpBlock scopes[] = {params(scopeRows)};

// ---- recording ----
constexpr HelpBlock recording[] = {
    paragraph("**● REC** captures the master output. Press it again to stop and save the take as a WAV file. "
              "Everything is processed on your computer; nothing is uploaded."),
};

// ---- visual-tab ----
constexpr HelpParam visualRows[] = {
    {"Bloom", "Glow around bright filaments"},
    {"Grain", "Film grain amount"},
    {"Iterations", "Detail budget (auto-scales with zoom)"},
    {"Julia seed", "Pick or dial the Julia constant"},
    {"Adaptive resolution", "Trade sharpness for a steady 60 fps"},
};
constexpr HelpBlock visualTab[] = {params(visualRows)};

// ---- presets ----
constexpr HelpParam presetRows[] = {
    {"Save preset", "Right-click canvas or Ctrl+S"},    {"Load preset", "Click preset in menu"},
    {"Delete preset", "Click delete icon (user only)"}, {"Rename preset", "Right-click it in menu, Rename…"},
    {"Export", "Save as a .veltrane JSON file"},        {"Import", "Open a .veltrane file"},
};
constexpr HelpBlock presets[] = {
    params(presetRows),
    note("Up to 50 user presets, kept in ~/.local/share/Veltrane/. 16 factory presets are always available and "
         "cannot be deleted. Each preset captures: fractal position, zoom, rotation, iterations, fractal type, all "
         "audio parameters, color palette, and a thumbnail."),
};

// ---- export ----
constexpr HelpParam exportRows[] = {
    {"**MIDI**", "Export tone as MIDI CC file (.mid)"},
    {"**ADG**", "Export as Ableton Device Group preset"},
};
// Named exports because export is a C++ keyword and cannot name a variable; the section's id below
// is still "export".
constexpr HelpBlock exports[] = {
    paragraph("When the tone is **LOCKED**, additional export buttons appear in the top bar:"),
    params(exportRows),
    note("The Ableton template comes with Veltrane, so **ADG** is there whenever a tone is locked."),
};

// ---- coordinates ----
constexpr std::string_view readoutSample[] = {"X: -0.7269   Y: 0.1889   Z: 847x   ∿ 128"};
constexpr HelpBlock coordinates[] = {
    paragraph("The bottom-left readout shows your current fractal position:"),
    mono(readoutSample, true),
    note("**X** = real axis, **Y** = imaginary axis, **Z** = zoom multiplier, **∿** = iteration count. Hidden when "
         "tone is locked."),
};

// ---- hud ----
constexpr HelpParam hudRows[] = {
    {"Auto-hide", "Fades out after 5s of inactivity"},
    {"Reappear", "Move mouse or touchpad to show"},
    {"Toggle", "H, or Esc with no panel open; the VELTRANE logo hides it"},
    {"Tone locked", "H plays a note: Esc or View → Show HUD brings a hidden HUD back"},
};
constexpr HelpBlock hud[] = {
    params(hudRows),
    note("When hidden, the HUD does not intercept pointer events, allowing full fractal interaction. All panels are "
         "dark, translucent glass over the picture."),
};

// ---- tips ----
constexpr HelpBlock tips[] = {
    paragraph("**Boundary exploration:** The most sonically interesting regions are near fractal boundaries where "
              "complexity (entropy) is highest. These areas drive richer reverb, chorus, delay, and noise."),
    paragraph("**Deep zoom:** Zooming in increases max iterations automatically, revealing finer detail and raising "
              "filter cutoff. Reverb shortens at deeper zoom for tighter sounds."),
    paragraph("**Julia + FM:** Switch to Julia fractal and FM synthesis for metallic, evolving timbres. The Julia "
              "constant modulates with audio feedback automatically."),
    paragraph("**Movement + Lock:** Enable movement engine first to find interesting sounds, then lock the tone when "
              "you find one you like."),
    paragraph("**Euclidean rhythms:** Try 3 pulses in 8 steps for a classic Afro-Cuban pattern, or 5 in 12 for Bossa "
              "Nova-style rhythmic navigation."),
    paragraph("**Performance:** If frame rate drops, reduce max iterations with `[` or zoom out. The engine targets "
              "60fps with Vulkan."),
};

// ---- requirements ----
constexpr HelpParam requirementRows[] = {
    {"Vulkan", "Required (a GPU, or lavapipe on the CPU)"},
    {"Audio", "JACK, PulseAudio or ALSA"},
    {"System", "Debian 12 or later"},
    {"Input", "Mouse, touchpad, keyboard, MIDI"},
    {"Mic input", "Optional, all processing local"},
};
constexpr HelpBlock requirements[] = {params(requirementRows)};

// The order here is the order sections() returns. Each entry's block array converts to a span of
// the whole array, so a section's block count is that array's size.
constexpr HelpSection sectionTable[] = {
    {"overview", "What is Veltrane?", overview},
    {"getting-started", "Getting Started", gettingStarted},
    {"top-bar", "Top Bar Controls", topBar},
    {"fractal-types", "Fractal Types", fractalTypes},
    {"color-palettes", "Color Palettes", colorPalettes},
    {"navigation", "Navigation Controls", navigation},
    {"keyboard", "Keyboard Shortcuts", keyboard},
    {"audio-engine", "Audio Engine", audioEngine},
    {"synthesis-modes", "Synthesis Modes", synthesisModes},
    {"sound-controls", "Sound Controls (Right Panel)", soundControls},
    {"mapping", "Fractal-to-Audio Mapping", mapping},
    {"audio-reactive", "Audio-Reactive Visuals", audioReactive},
    {"tone-locking", "Tone Locking & Virtual Keyboard", toneLocking},
    {"movement", "Movement Engine", movement},
    {"deep-zoom", "Deep Zoom", deepZoom},
    {"key-scale", "Key & Scale", keyScale},
    {"scopes", "Scopes", scopes},
    {"recording", "Recording", recording},
    {"visual-tab", "Visual Tab", visualTab},
    {"presets", "Preset System", presets},
    {"export", "Export Features", exports},
    {"coordinates", "Coordinate Display", coordinates},
    {"hud", "HUD Behavior", hud},
    {"tips", "Tips & Techniques", tips},
    {"requirements", "Requirements", requirements},
};

// ---- what the tables must hold, checked as the program is compiled ----

constexpr bool idsWellFormed()
{
    // Each id is compared only with the ones before it, so a duplicate is caught once, when its
    // second occurrence is reached. The cost is quadratic, but it is paid at compile time over the
    // table's entries.
    for (std::size_t i = 0; i < std::size(sectionTable); ++i) {
        const std::string_view id = sectionTable[i].id;
        // front() and back() are reached only after the empty test short-circuits. For example,
        // "tips" passes, while "-tips" and "tips-" fail.
        if (id.empty() || id.front() == '-' || id.back() == '-') return false;
        // Only a to z and hyphens are allowed: "getting-started" passes, "Getting-started" fails
        // on the capital, "deep_zoom" fails on the underscore, and any digit fails too.
        for (const char c : id)
            if (!((c >= 'a' && c <= 'z') || c == '-')) return false;
        for (std::size_t j = 0; j < i; ++j)
            if (sectionTable[j].id == id) return false;
    }
    return true;
}

// Inline marks come in pairs in the texts the panel parses: a stray one would show as a literal marker.
constexpr bool marksPaired(std::string_view s)
{
    // Counts backticks and runs of "**" in the text. Single stars are not counted, so a lone *
    // passes unnoticed.
    std::size_t ticks = 0, stars = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '`') ++ticks;
        // substr clamps at the end, so on the last character it yields one character and cannot
        // match. The ++i skips the second star of a matched pair: "****" counts 2 pairs, where
        // without the skip it would count 3.
        if (s.substr(i, 2) == "**") {
            ++stars;
            ++i;
        }
    }
    // Only parity is tested. "**Vol**" gives stars 2 and passes, "`Z`/`X`" gives ticks 4 and
    // passes, and "**LOCK" gives stars 1 and fails.
    return ticks % 2 == 0 && stars % 2 == 0;
}

// Walks every block of every section and applies the check that fits its kind. It returns false at
// the first failure, so the static_assert reports only that some block failed, not which one.
constexpr bool blocksWellFormed()
{
    for (const HelpSection& section : sectionTable) {
        for (const HelpBlock& b : section.blocks) {
            // The switch has no default, so a kind without a case here would pass unchecked.
            switch (b.kind) {
            case Kind::paragraph:
            case Kind::note:
                // Paragraphs and notes need text and paired marks.
                if (b.text.empty() || !marksPaired(b.text)) return false;
                break;
            case Kind::subheading:
                if (b.text.empty()) return false;
                break;
            case Kind::keys:
                if (b.keys.empty()) return false;
                for (const HelpKey& k : b.keys)
                    if (k.parts().size() == 0 || k.action.empty()) return false;
                break;
            case Kind::params:
                if (b.params.empty()) return false;
                // Only parameter names are scanned for marks. The descriptions are not checked at
                // all, so a stray mark there reaches the panel.
                for (const HelpParam& p : b.params)
                    if (p.name.empty() || !marksPaired(p.name)) return false;
                break;
            case Kind::mono:
                // Mono blocks need at least one line; the lines themselves are not checked, so any
                // marks in them pass as written.
                if (b.lines.empty()) return false;
                break;
            }
        }
    }
    return true;
}

// Pins the section count, so adding or removing a section fails the build until this number
// changes with it.
static_assert(std::size(sectionTable) == 25);
// The two checks run during compilation, so a malformed table is a build error rather than
// something the panel meets at run time.
static_assert(idsWellFormed(), "section ids: lower case with hyphens, unique");
static_assert(blocksWellFormed(), "every block has content, every key row a cap, every inline mark a partner");

} // namespace

// Returns the whole table in its listed order. The table has static storage duration, so the span
// stays valid for the life of the program and callers may keep it.
std::span<const HelpSection> HelpContent::sections() { return sectionTable; }

} // namespace veltrane
