// Post library: glow extraction and blur, and the final composite. The glow is made by compute
// kernels that walk whole rows or columns; the copy and the composite draw one full-screen triangle.
// Textures are sampled with linear filtering and clamped edges. Inputs are linear light (rgba16f);
// the composite writes display-encoded (sRGB-curve) values into the caller's target.
//
// Functions: fullscreenVertex, compositeVertex, glowRowsKernel, glowColumnsKernel, copyFragment,
// compositeFragment.
#version 450

#if defined(FUNCTION_fullscreenVertex) || defined(FUNCTION_compositeVertex)
layout(location = 0) out vec2 uv;
void fullscreenTriangle() {
  // (0,0), (2,0), (0,2) in texture coordinates: one triangle that covers the target.
  uv = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
  gl_Position = vec4(uv * 2.0 - 1.0, 0.0, 1.0);
}
#endif

#ifdef FUNCTION_fullscreenVertex
void main() { fullscreenTriangle(); }
#endif

#if defined(FUNCTION_compositeVertex)
#define COMPOSITE_IO out
#elif defined(FUNCTION_compositeFragment)
#define COMPOSITE_IO in
#endif

#if defined(FUNCTION_compositeVertex) || defined(FUNCTION_compositeFragment)
layout(push_constant) uniform Composite {
  vec2 size;          // target, pixels
  float time;         // seconds
  float bloomGain;
  float aberration;   // audio term: colour fringing towards the edges, in texture units
  float vignette;
  float grain;        // amplitude of the film grain in display-encoded units
  float exposure;
  float amplitude;
  float bass;
  float transientPulse;
  float drift;        // hue drift, in turns of the colour wheel
  float headroom;     // largest display-encoded value allowed (>= 1)
  uint extendedRange; // 1 for a half-float target
} p;

// What the composite works out from the frame's values alone, once per frame in the vertex stage
// instead of once per pixel (a CPU device does not hoist it out of the pixel loop).
layout(location = 1) flat COMPOSITE_IO vec3 lightGain;  // exposure, loudness, transient and bass warmth
layout(location = 2) flat COMPOSITE_IO mat3 hueTurn;    // the hue drift as one linear map (location 2-4)
layout(location = 5) flat COMPOSITE_IO float hueOn;     // 1 when the drift turns the hue at all
layout(location = 6) flat COMPOSITE_IO vec3 vignetteShape;  // aspect (x, y) and 1 / the corner's radius
layout(location = 7) flat COMPOSITE_IO float grainPhase;
layout(location = 8) flat COMPOSITE_IO float ceiling;   // largest value written
layout(location = 9) flat COMPOSITE_IO float sceneIsTarget;  // 1 when the scene has the target's size
#endif

#ifdef FUNCTION_compositeVertex
layout(binding = 0) uniform sampler2D source;
void main() {
  fullscreenTriangle();
  // Sound in the picture: loudness lifts the exposure, a transient flashes, bass warms the light.
  lightGain = vec3(p.exposure * (1.0 + 0.35 * p.amplitude + 0.45 * p.transientPulse)) *
              mix(vec3(1.0), vec3(1.10, 0.97, 0.86), clamp(p.bass, 0.0, 1.0) * 0.5);
  // Turns the chroma of a colour about the grey axis (YIQ), keeping its luminance.
  const mat3 toYIQ = mat3(0.299, 0.596, 0.211, 0.587, -0.274, -0.523, 0.114, -0.322, 0.312);
  const mat3 toRGB = mat3(1.0, 1.0, 1.0, 0.956, -0.272, -1.106, 0.621, -0.647, 1.703);
  float a = p.drift * 0.25 * 6.28318530718;
  float cs = cos(a), sn = sin(a);
  mat3 turn = mat3(1.0, 0.0, 0.0, 0.0, cs, sn, 0.0, -sn, cs);
  hueTurn = toRGB * turn * toYIQ;
  hueOn = abs(p.drift) > 1e-5 ? 1.0 : 0.0;
  vec2 aspect = vec2(p.size.x / max(p.size.y, 1.0), 1.0);
  vignetteShape = vec3(aspect, 1.0 / length(0.5 * aspect));
  grainPhase = fract(p.time * 7.31) * 517.0;
  ceiling = p.extendedRange != 0u ? p.headroom : 1.0;
  sceneIsTarget = textureSize(source, 0) == ivec2(p.size) ? 1.0 : 0.0;
}
#endif

#if defined(FUNCTION_copyFragment) || defined(FUNCTION_compositeFragment)
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;
layout(binding = 0) uniform sampler2D source;
#endif

#if defined(FUNCTION_glowRowsKernel) || defined(FUNCTION_glowColumnsKernel)
// The glow is the bright light of the scene, blurred. Each invocation walks one line of the output
// (a row, or a column) and keeps the texels its blur reaches in registers, so every input texel is
// read once per line. The blur is a 9-tap Gaussian (the middle nine binomial coefficients of order
// 12), once or twice in a row (kPasses); lines are clamped at their ends, so the result
// is that of separate blur passes through textures with clamped edges, each blurring the last one's
// output. Horizontal and vertical blurs commute, so rows and then columns give the same sums as
// alternating them.
//
// The column pass stores the glow transposed (texel (x, y) at (y, x)), so that each invocation of a
// work group writes along a line of its own: a CPU device stores eight texels that lie side by side
// about twice as slowly. Whatever reads a glow swaps its coordinates; filtering is the same either way
// round.
layout(local_size_x = 8) in;
layout(constant_id = 0) const int kPasses = 1;
// The glow texture (rgba16f) seen as rg32ui, its texels packed by hand.
layout(binding = 1, rg32ui) uniform writeonly uimage2D glow;
uvec4 packed(vec3 c) { return uvec4(packHalf2x16(c.rg), packHalf2x16(vec2(c.b, 1.0)), 0u, 0u); }

const float kWeights[5] = float[](924.0 / 4070.0, 792.0 / 4070.0, 495.0 / 4070.0, 220.0 / 4070.0, 66.0 / 4070.0);

// The blur of the middle texel of a window of nine.
vec3 blurred(vec3 w[9]) {
  vec3 c = w[4] * kWeights[0];
  for (int k = 1; k <= 4; ++k) c += (w[4 - k] + w[4 + k]) * kWeights[k];
  return c;
}

void shift(inout vec3 w[9], vec3 next) {
  for (int k = 0; k < 8; ++k) w[k] = w[k + 1];
  w[8] = next;
}

vec3 tap(int line, int p);                // input texel p of the line (0 <= p < the line's length)
void put(int line, int p, vec3 colour);  // output texel p of the line

// Blurs one line of `length` texels.
void blurLine(int line, int length) {
  int last = length - 1;
  // Input texels at p - 4 ... p + 4 around p = 0, clamped to the line.
  vec3 taps[9];
  vec3 edge = tap(line, 0);
  for (int k = 0; k <= 4; ++k) taps[k] = edge;
  for (int k = 1; k <= 4; ++k) taps[4 + k] = k <= last ? tap(line, k) : taps[3 + k];
  int tapNext = 5;
  if (kPasses == 1) {
    for (int x = 0; x <= last; ++x) {
      put(line, x, blurred(taps));
      shift(taps, tapNext <= last ? tap(line, tapNext) : taps[8]);
      ++tapNext;
    }
    return;
  }
  // Two blurs: a second window holds the first blur's values around p, clamped alike.
  vec3 once[9];
  vec3 first = blurred(taps);
  for (int k = 0; k <= 4; ++k) once[k] = first;
  for (int k = 1; k <= 4; ++k) {
    if (k <= last) {
      shift(taps, tapNext <= last ? tap(line, tapNext) : taps[8]);
      ++tapNext;
      once[4 + k] = blurred(taps);
    } else {
      once[4 + k] = once[3 + k];
    }
  }
  int onceNext = 5;
  for (int x = 0; x <= last; ++x) {
    put(line, x, blurred(once));
    vec3 next = once[8];
    if (onceNext <= last) {
      shift(taps, tapNext <= last ? tap(line, tapNext) : taps[8]);
      ++tapNext;
      next = blurred(taps);
    }
    shift(once, next);
    ++onceNext;
  }
}
#endif

#ifdef FUNCTION_glowRowsKernel
layout(binding = 0) uniform sampler2D source;
// Rows: the bright light of `source` at each output texel, blurred along the row.
// threshold: luminance where the glow starts in full; knee: width of the soft ramp below it.
layout(push_constant) uniform Bright {
  vec2 texel;  // of the input
  float threshold;
  float knee;
} b;

float luminance(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }

vec3 tap(int line, int p) {
  // Four bilinear taps one input texel off the output texel's centre, each the mean of a 2 x 2
  // block: together a 4 x 4 box, which keeps thin bright filaments from shimmering as they move.
  // The twice-blurred glow is made from the once-blurred one, which is stored transposed (`texel` is
  // its texel in its own axes; the four taps are symmetric in both).
  vec2 uv = (vec2(p, line) + 0.5) / vec2(imageSize(glow));
  if (kPasses == 2) uv = uv.yx;
  vec3 c = textureLod(source, uv + b.texel * vec2(-1.0, -1.0), 0.0).rgb;
  c += textureLod(source, uv + b.texel * vec2(1.0, -1.0), 0.0).rgb;
  c += textureLod(source, uv + b.texel * vec2(-1.0, 1.0), 0.0).rgb;
  c += textureLod(source, uv + b.texel * vec2(1.0, 1.0), 0.0).rgb;
  c *= 0.25;
  float l = luminance(c);
  float soft = clamp(l - b.threshold + b.knee, 0.0, 2.0 * b.knee);
  soft = soft * soft / (4.0 * b.knee + 1e-5);
  float weight = max(soft, l - b.threshold) / max(l, 1e-5);
  return c * weight;
}

void put(int line, int p, vec3 colour) { imageStore(glow, ivec2(p, line), packed(colour)); }

void main() {
  int row = int(gl_GlobalInvocationID.x);
  ivec2 size = imageSize(glow);
  if (row < size.y) blurLine(row, size.x);
}
#endif

#ifdef FUNCTION_glowColumnsKernel
// Columns: the rows' output blurred along each column.
// The rows' output, read as stored: a storage load is inline on a CPU device, where a texel fetch
// through a sampler is a call that spills the blur's windows.
layout(binding = 0, rg32ui) uniform readonly uimage2D rows;
vec3 tap(int line, int p) {
  uvec2 t = imageLoad(rows, ivec2(line, p)).xy;
  return vec3(unpackHalf2x16(t.x), unpackHalf2x16(t.y).x);
}

void put(int line, int p, vec3 colour) { imageStore(glow, ivec2(p, line), packed(colour)); }  // transposed

void main() {
  int column = int(gl_GlobalInvocationID.x);
  ivec2 size = imageSize(rows);
  if (column < size.x) blurLine(column, size.y);
}
#endif

#ifdef FUNCTION_copyFragment
void main() { colour = vec4(texture(source, uv).rgb, 1.0); }
#endif

#ifdef FUNCTION_compositeFragment
layout(binding = 1) uniform sampler2D glowHalf;
layout(binding = 2) uniform sampler2D glowQuarter;


// Filmic curve (a rational fit of the ACES reference tone scale), applied to linear light.
vec3 toneMap(vec3 x) {
  return clamp((x * (2.51 * x + 0.03)) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0);
}

// The sRGB encoding curve on [0, 1]: its linear toe, then a fit with square roots that stays within
// a quarter step of 8-bit output and costs a third of pow on a CPU device.
vec3 encodeSRGB(vec3 c) {
  c = clamp(c, 0.0, 1.0);
  vec3 s1 = sqrt(c), s2 = sqrt(s1), s3 = sqrt(s2);
  vec3 curve = 0.662002687 * s1 + 0.684122060 * s2 - 0.323583601 * s3 - 0.0225411470 * c;
  return mix(curve, c * 12.92, lessThan(c, vec3(0.0031308)));
}

float hash(vec2 q) {
  vec3 p3 = fract(vec3(q.xyx) * 0.1031);
  p3 += dot(p3, p3.yzx + 33.33);
  return fract((p3.x + p3.y) * p3.z);
}

void main() {
  vec2 fromCentre = uv - 0.5;
  // Fringing: red and blue are read a little outward and inward of green, more towards the edges.
  // Below half a pixel of fringe the three channels are read at one place, which spares two
  // filtered reads where they would change nothing visible: a scene of the target's size texel for
  // texel, a smaller one (the moving view's) with one filtered read.
  vec2 fringe = fromCentre * p.aberration;
  vec2 fringePixels = fringe * p.size;
  vec3 scene;
  bool narrow = dot(fringePixels, fringePixels) < 0.25;
  if (narrow && sceneIsTarget != 0.0) {
    scene = texelFetch(source, ivec2(gl_FragCoord.xy), 0).rgb;
  } else if (narrow) {
    scene = texture(source, uv).rgb;
  } else {
    scene.r = texture(source, uv + fringe).r;
    scene.g = texture(source, uv).g;
    scene.b = texture(source, uv - fringe).b;
  }

  vec3 glow = texture(glowHalf, uv.yx).rgb * 0.6 + texture(glowQuarter, uv.yx).rgb * 0.9;  // transposed
  vec3 c = scene + glow * p.bloomGain;

  c *= lightGain;
  if (hueOn != 0.0) c = max(hueTurn * c, vec3(0.0));

  c = toneMap(c);

  // Vignette: a soft darkening of the corners, the short side's edge barely touched.
  float r = length(fromCentre * vignetteShape.xy) * vignetteShape.z;
  c *= 1.0 - p.vignette * smoothstep(0.35, 1.1, r) * 0.9;

  vec3 encoded = encodeSRGB(c);
  // Grain in display units, changing every frame; it also dithers away banding in dark gradients.
  float g = hash(gl_FragCoord.xy + grainPhase) - 0.5;
  encoded += g * p.grain;

  colour = vec4(clamp(encoded, 0.0, ceiling), 1.0);
}
#endif

