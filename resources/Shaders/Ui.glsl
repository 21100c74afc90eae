// Ui library: the interface's triangles (Dear ImGui's draw lists) over a picture. One pipeline draws
// everything: each vertex is pulled from a storage buffer by its index, and every triangle samples
// one texture (the font atlas, whose white has been premultiplied by its coverage, or a picture),
// except the solid ones: ImGui gives every vertex of a solid shape the atlas's white pixel as its
// texture coordinate, and sampling white changes nothing, but a CPU device spends half the time of
// a large translucent fill on the lookup. Values are display-encoded bytes blended as they are,
// premultiplied, as the interface was designed to look.
//
// The renderer keeps the interface's cached layer as an image of the target's size and draws it
// over the target with uiVertex (quads in pixels) and uiLayerFragment.
//
// Functions: uiVertex, uiFragment, uiLayerFragment.
#version 450

#ifdef FUNCTION_uiVertex
// Dear ImGui's vertex, five words: position (points), texture coordinate, colour (RGBA bytes,
// straight alpha).
layout(binding = 0, std430) readonly buffer Vertices { uint words[]; };
// Points to clip space: the display's origin, the framebuffer scale and the target's size in one
// scale and offset; and the texture coordinate of the bound atlas's white pixel (NaN, which equals
// nothing, for a picture).
layout(push_constant) uniform Transform {
  vec2 scale;
  vec2 offset;
  vec2 whitePixel;
} transform;
layout(location = 0) out vec2 uv;
layout(location = 1) out vec4 colour;
// 0 for a triangle of one colour (its provoking vertex tells), 1 for a textured one.
layout(location = 2) flat out float textured;
void main() {
  int at = gl_VertexIndex * 5;
  vec2 position = uintBitsToFloat(uvec2(words[at], words[at + 1]));
  uv = uintBitsToFloat(uvec2(words[at + 2], words[at + 3]));
  vec4 straight = unpackUnorm4x8(words[at + 4]);
  // Premultiplied before interpolation, so that a gradient towards transparency does not darken.
  colour = vec4(straight.rgb * straight.a, straight.a);
  textured = uv == transform.whitePixel ? 0.0 : 1.0;
  gl_Position = vec4(position * transform.scale + transform.offset, 0.0, 1.0);
}
#endif

#ifdef FUNCTION_uiFragment
layout(binding = 1) uniform sampler2D picture;
layout(location = 0) in vec2 uv;
layout(location = 1) in vec4 colour;
layout(location = 2) flat in float textured;
layout(location = 0) out vec4 result;
void main() {
  result = colour;
  // Uniform across a triangle, so a CPU device skips the lookup for a whole block of pixels.
  if (textured != 0.0) result *= texture(picture, uv);
}
#endif

#ifdef FUNCTION_uiLayerFragment
// The cached layer, already premultiplied, pixel for pixel: a fetch at the fragment's own pixel, not a
// filtered sample, so its bytes reach the blend exactly as they were rendered (a linear filter at a
// texel centre that interpolation misses by a hair mixes in a neighbour).
layout(binding = 1) uniform sampler2D layer;
// uiVertex's outputs, unused here.
layout(location = 0) in vec2 uv;
layout(location = 1) in vec4 colour;
layout(location = 2) flat in float textured;
layout(location = 0) out vec4 result;
void main() {
  result = texelFetch(layer, ivec2(gl_FragCoord.xy), 0);
}
#endif
