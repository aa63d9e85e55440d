/*
 * The effect plug-in interface of the compositing host, as both sides of NIMBRA use it: the records,
 * codes and callback tables that pass between a host and an effect's entry point `main`.
 *
 * Written for this project from what the effects need; record layouts are our own (no byte offset of
 * the host's is relied on anywhere). Both the plug-ins and the stand-in host include this header and
 * nothing else of each other.
 */
#ifndef NIMBRA_SDK_PF_INTERFACE_H
#define NIMBRA_SDK_PF_INTERFACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- scalar types ------------------------------------------------------------------------------ */

typedef int32_t PF_Err;
typedef int32_t PF_Cmd;
typedef int32_t PF_Fixed; /* signed 16.16 fixed point */
typedef int32_t PF_ParamType;
typedef int32_t PF_ParamFlags;
typedef int32_t PF_ParamUIFlags;
typedef int32_t PF_Quality;
typedef int32_t PF_XferMode;
typedef int32_t PF_ModeFlags;
typedef int32_t PF_Field;
typedef int32_t PF_ParamIndex;
typedef uint8_t PF_Boolean;
typedef void** PF_Handle;

/* The host's identity of one effect instance; opaque to the plug-in. */
typedef struct PF_ProgressInfo* PF_ProgPtr;

/* ---- command codes ----------------------------------------------------------------------------- */

enum {
    PF_Cmd_ABOUT = 0,
    PF_Cmd_GLOBAL_SETUP = 1,
    PF_Cmd_PARAMS_SETUP = 4,
    PF_Cmd_RENDER = 11,
    PF_Cmd_USER_CHANGED_PARAM = 13,
    PF_Cmd_UPDATE_PARAMS_UI = 14
};

/* ---- error codes ------------------------------------------------------------------------------- */

enum {
    PF_Err_NONE = 0,
    PF_Err_OUT_OF_MEMORY = 4,
    PF_Err_INTERNAL_STRUCT_DAMAGED = 512,
    PF_Err_INVALID_INDEX = 513,
    PF_Err_UNRECOGNIZED_PARAM_TYPE = 514,
    PF_Err_INVALID_CALLBACK = 515,
    PF_Err_BAD_CALLBACK_PARAM = 516,
    PF_Interrupt_CANCEL = 517
};

/* ---- versions and flags ------------------------------------------------------------------------ */

enum { PF_Stage_DEVELOP = 0, PF_Stage_ALPHA = 1, PF_Stage_BETA = 2, PF_Stage_RELEASE = 3 };

#define PF_VERSION(vers, subvers, bugvers, stage, build)                                                               \
    ((uint32_t)(((uint32_t)(vers) << 19) | ((uint32_t)(subvers) << 15) | ((uint32_t)(bugvers) << 11) |                 \
                ((uint32_t)(stage) << 9) | (uint32_t)(build)))

enum {
    PF_OutFlag_NONE = 0,
    PF_OutFlag_WIDE_TIME_INPUT = 0x00000002,
    PF_OutFlag_NON_PARAM_VARY = 0x00000004,
    PF_OutFlag_DISPLAY_ERROR_MESSAGE = 0x00000100,
    PF_OutFlag_FORCE_RERENDER = 0x00400000,
    PF_OutFlag_DEEP_COLOR_AWARE = 0x02000000,
    PF_OutFlag_SEND_UPDATE_PARAMS_UI = 0x04000000
};

enum { PF_Quality_LO = 0, PF_Quality_HI = 1 };

enum { PF_WorldFlag_DEEP = 1 };

enum { PF_NewWorldFlag_NONE = 0, PF_NewWorldFlag_DEEP_PIXELS = 2 };

enum { PF_Field_FRAME = 0 };

/* ---- parameter types and flags ----------------------------------------------------------------- */

enum {
    PF_Param_LAYER = 0,
    PF_Param_SLIDER = 1,
    PF_Param_FIX_SLIDER = 2,
    PF_Param_ANGLE = 3,
    PF_Param_CHECKBOX = 4,
    PF_Param_COLOR = 5,
    PF_Param_POINT = 6,
    PF_Param_POPUP = 7,
    PF_Param_GROUP_START = 13,
    PF_Param_GROUP_END = 14
};

enum { PF_ParamFlag_CANNOT_TIME_VARY = 0x02, PF_ParamFlag_START_COLLAPSED = 0x20, PF_ParamFlag_SUPERVISE = 0x40 };

enum { PF_PUI_DISABLED = 0x20 };

enum { PF_ValueDisplayFlag_NONE = 0, PF_ValueDisplayFlag_PERCENT = 1, PF_ValueDisplayFlag_PIXEL = 2 };

enum { PF_MAX_EFFECT_PARAM_NAME_LEN = 31, PF_MAX_EFFECT_MSG_LEN = 255 };

/* ---- transfer modes ---------------------------------------------------------------------------- */

enum {
    PF_Xfer_ADD = 4,
    PF_Xfer_MULTIPLY = 5,
    PF_Xfer_SCREEN = 6,
    PF_Xfer_OVERLAY = 7,
    PF_Xfer_SOFT_LIGHT = 8,
    PF_Xfer_HARD_LIGHT = 9,
    PF_Xfer_DARKEN = 10,
    PF_Xfer_LIGHTEN = 11,
    PF_Xfer_DIFFERENCE = 12,
    PF_Xfer_HUE = 13,
    PF_Xfer_SATURATION = 14,
    PF_Xfer_COLOR = 15,
    PF_Xfer_LUMINOSITY = 16,
    PF_Xfer_COLOR_DODGE = 23,
    PF_Xfer_COLOR_BURN = 24,
    PF_Xfer_EXCLUSION = 25,
    PF_Xfer_LINEAR_DODGE = 29,
    PF_Xfer_LINEAR_BURN = 30,
    PF_Xfer_LINEAR_LIGHT = 31,
    PF_Xfer_VIVID_LIGHT = 32,
    PF_Xfer_PIN_LIGHT = 33
};

/* ---- pixels, rectangles, images ---------------------------------------------------------------- */

/* 8 bits a channel, full scale 255, in the order alpha, red, green, blue. */
typedef struct PF_Pixel {
    uint8_t alpha, red, green, blue;
} PF_Pixel;

/* 16 bits a channel, full scale 32768. */
typedef struct PF_Pixel16 {
    uint16_t alpha, red, green, blue;
} PF_Pixel16;

/* Bottom and right are exclusive. */
typedef struct PF_Rect {
    int16_t top, left, bottom, right;
} PF_Rect;

typedef struct PF_RationalScale {
    int32_t num;
    uint32_t den;
} PF_RationalScale;

/* An image. `data` points at the top row; rows are `rowbytes` apart. A layer without pixels
   (no layer chosen, or nothing at that time) has `data` NULL. */
typedef struct PF_LayerDef {
    int32_t world_flags; /* PF_WorldFlag_DEEP: PF_Pixel16 pixels */
    PF_Pixel* data;
    int32_t rowbytes;
    int32_t width;
    int32_t height;
    PF_Rect extent_hint;
    int32_t dephault; /* layer parameters: 0 no layer chosen, -1 the effect's own layer */
    void* host_ref;   /* the host's own bookkeeping; never touched by a plug-in */
} PF_LayerDef;

typedef PF_LayerDef PF_EffectWorld;

/* Sampling block: the image to sample and, for area sampling, the radii (16.16 pixels). */
typedef struct PF_SampPB {
    PF_Fixed x_radius;
    PF_Fixed y_radius;
    PF_EffectWorld* src;
} PF_SampPB;

typedef struct PF_CompositeMode {
    PF_XferMode xfer;
    int32_t rand_seed;
    uint8_t opacity;     /* 0..255 */
    PF_Boolean rgb_only; /* 1: the destination keeps its alpha */
    uint16_t opacitySu;  /* 0..32768, used on 16-bit images */
} PF_CompositeMode;

typedef PF_Fixed PF_YIQ_Pixel[3];

/* ---- parameters -------------------------------------------------------------------------------- */

typedef struct PF_SliderDef {
    int32_t value;
    char value_str[32];
    char value_desc[32];
    int32_t valid_min, valid_max;
    int32_t slider_min, slider_max;
    int32_t dephault;
} PF_SliderDef;

typedef struct PF_FixedSliderDef {
    PF_Fixed value;
    char value_str[32];
    char value_desc[32];
    PF_Fixed valid_min, valid_max;
    PF_Fixed slider_min, slider_max;
    PF_Fixed dephault;
    int16_t precision;     /* decimal places shown */
    int16_t display_flags; /* PF_ValueDisplayFlag_... */
} PF_FixedSliderDef;

typedef struct PF_AngleDef {
    PF_Fixed value; /* degrees, 16.16 */
    PF_Fixed dephault;
} PF_AngleDef;

typedef struct PF_CheckBoxDef {
    int32_t value;
    uint8_t dephault;
    const char* nameptr; /* the text beside the box */
} PF_CheckBoxDef;

typedef struct PF_ColorDef {
    PF_Pixel value;
    PF_Pixel dephault;
} PF_ColorDef;

/* Defaults in per cent of the layer (16.16); values, as the host hands them to a render, in layer
   pixels (16.16). */
typedef struct PF_PointDef {
    PF_Fixed x_value;
    PF_Fixed y_value;
    uint8_t restrict_bounds;
    PF_Fixed x_dephault;
    PF_Fixed y_dephault;
} PF_PointDef;

typedef struct PF_PopupDef {
    int32_t value; /* 1-based */
    int16_t num_choices;
    int16_t dephault;
    const char* namesptr; /* items separated by '|' */
} PF_PopupDef;

typedef union PF_ParamDefUnion {
    PF_LayerDef ld;
    PF_SliderDef sd;
    PF_FixedSliderDef fd;
    PF_AngleDef ad;
    PF_CheckBoxDef bd;
    PF_ColorDef cd;
    PF_PointDef td;
    PF_PopupDef pd;
} PF_ParamDefUnion;

typedef struct PF_ParamDef {
    union {
        int32_t id;
    } uu;
    PF_ParamUIFlags ui_flags;
    PF_ParamType param_type;
    char name[PF_MAX_EFFECT_PARAM_NAME_LEN + 1];
    PF_ParamFlags flags;
    PF_ParamDefUnion u;
} PF_ParamDef;

typedef PF_ParamDef* PF_ParamList[];

/* `extra` of PF_Cmd_USER_CHANGED_PARAM. */
typedef struct PF_UserChangedParamExtra {
    PF_ParamIndex param_index;
} PF_UserChangedParamExtra;

/* ---- callbacks --------------------------------------------------------------------------------- */

struct PF_InData;

typedef PF_Err (*PF_IteratePixel8Func)(void* refcon, int32_t x, int32_t y, PF_Pixel* in, PF_Pixel* out);
typedef PF_Err (*PF_IteratePixel16Func)(void* refcon, int32_t x, int32_t y, PF_Pixel16* in, PF_Pixel16* out);

typedef struct PF_InteractCallbacks {
    PF_Err (*add_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDef* def);
    PF_Err (*checkout_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, int32_t what_time, int32_t time_step,
                             uint32_t time_scale, PF_ParamDef* param);
    PF_Err (*checkin_param)(PF_ProgPtr effect_ref, PF_ParamDef* param);
} PF_InteractCallbacks;

typedef struct PF_ANSICallbacks {
    double (*sin)(double);
    double (*cos)(double);
    double (*atan2)(double y, double x);
    double (*fabs)(double);
    double (*floor)(double);
    double (*fmod)(double, double);
    double (*hypot)(double, double);
    double (*pow)(double, double);
    double (*sqrt)(double);
    int (*sprintf)(char* buffer, const char* format, ...);
    char* (*strcpy)(char* dest, const char* src);
} PF_ANSICallbacks;

typedef struct PF_ColorCallbacks {
    PF_Err (*Luminance)(PF_ProgPtr effect_ref, const PF_Pixel* rgb, int32_t* lum100); /* 0..25500 */
    PF_Err (*Hue)(PF_ProgPtr effect_ref, const PF_Pixel* rgb, int32_t* hue);
    PF_Err (*Saturation)(PF_ProgPtr effect_ref, const PF_Pixel* rgb, int32_t* saturation);
    PF_Err (*RGBtoYIQ)(PF_ProgPtr effect_ref, const PF_Pixel* rgb, PF_YIQ_Pixel yiq);
} PF_ColorCallbacks;

typedef struct PF_UtilCallbacks {
    PF_Err (*iterate)(struct PF_InData* in_data, int32_t progress_base, int32_t progress_final, PF_EffectWorld* src,
                      const PF_Rect* area, void* refcon, PF_IteratePixel8Func pix_fn, PF_EffectWorld* dst);
    PF_Err (*iterate16)(struct PF_InData* in_data, int32_t progress_base, int32_t progress_final, PF_EffectWorld* src,
                        const PF_Rect* area, void* refcon, PF_IteratePixel16Func pix_fn, PF_EffectWorld* dst);
    PF_Err (*subpixel_sample)(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params,
                              PF_Pixel* dst_pixel);
    PF_Err (*subpixel_sample16)(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params,
                                PF_Pixel16* dst_pixel);
    PF_Err (*area_sample)(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params, PF_Pixel* dst_pixel);
    PF_Err (*area_sample16)(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params,
                            PF_Pixel16* dst_pixel);
    /* NULL rectangles mean the whole image; differing rectangles scale. */
    PF_Err (*copy)(PF_ProgPtr effect_ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_r, PF_Rect* dst_r);
    /* An 8-bit colour, also on 16-bit images; a NULL rectangle fills the whole image. */
    PF_Err (*fill)(PF_ProgPtr effect_ref, const PF_Pixel* color, const PF_Rect* dst_rect, PF_EffectWorld* world);
    PF_Err (*new_world)(PF_ProgPtr effect_ref, int32_t width, int32_t height, int32_t flags, PF_EffectWorld* world);
    PF_Err (*dispose_world)(PF_ProgPtr effect_ref, PF_EffectWorld* world);
    PF_Err (*transfer_rect)(PF_ProgPtr effect_ref, PF_Quality quality, PF_ModeFlags m_flags, PF_Field field,
                            const PF_Rect* src_rect, const PF_EffectWorld* src_world, const PF_CompositeMode* comp_mode,
                            const void* mask_world, int32_t dest_x, int32_t dest_y, PF_EffectWorld* dst_world);
    PF_Handle (*host_new_handle)(uint64_t size);
    void* (*host_lock_handle)(PF_Handle handle);
    void (*host_unlock_handle)(PF_Handle handle);
    void (*host_dispose_handle)(PF_Handle handle);
    PF_ANSICallbacks ansi;
    PF_ColorCallbacks colorCB;
} PF_UtilCallbacks;

/* ---- suites acquired by name ------------------------------------------------------------------- */

typedef int32_t SPErr;

typedef struct SPBasicSuite {
    SPErr (*AcquireSuite)(const char* name, int32_t version, const void** suite);
    SPErr (*ReleaseSuite)(const char* name, int32_t version);
} SPBasicSuite;

#define kPFParamUtilsSuite "PF Param Utils Suite"
#define kPFParamUtilsSuiteVersion1 1
#define kPFANSISuite "PF ANSI Suite"
#define kPFANSISuiteVersion1 1
#define kPFWorldTransformSuite "PF World Transform Suite"
#define kPFWorldTransformSuiteVersion1 1

typedef struct PF_ParamUtilsSuite1 {
    /* Replaces how the host shows parameter `param_index`: flags, ui_flags and name of `param_def`. */
    PF_Err (*PF_UpdateParamUI)(PF_ProgPtr effect_ref, PF_ParamIndex param_index, const PF_ParamDef* param_def);
} PF_ParamUtilsSuite1;

typedef struct PF_ANSICallbacksSuite1 {
    char* (*strcpy)(char* dest, const char* src);
} PF_ANSICallbacksSuite1;

typedef struct PF_WorldTransformSuite1 {
    PF_Err (*copy)(PF_ProgPtr effect_ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_r, PF_Rect* dst_r);
    PF_Err (*copy_hq)(PF_ProgPtr effect_ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_r, PF_Rect* dst_r);
} PF_WorldTransformSuite1;

/* ---- the records of a call --------------------------------------------------------------------- */

typedef struct PF_InData {
    PF_InteractCallbacks inter;
    PF_UtilCallbacks* utils;
    PF_ProgPtr effect_ref;
    PF_Quality quality;
    int32_t appl_id; /* four characters, first in the high byte: 'FXTC' */
    int32_t current_time;
    int32_t time_step;
    int32_t total_time;
    uint32_t time_scale;
    int32_t width;
    int32_t height;
    PF_Rect extent_hint;
    PF_RationalScale downsample_x;
    PF_RationalScale downsample_y;
    PF_RationalScale pixel_aspect_ratio;
    SPBasicSuite* pica_basicP;
} PF_InData;

typedef struct PF_OutData {
    uint32_t my_version;
    int32_t num_params;
    int32_t out_flags;
    char return_msg[PF_MAX_EFFECT_MSG_LEN + 1];
} PF_OutData;

/* The one entry point every plug-in exports under the name "main". */
typedef PF_Err (*PF_EntryPointFunc)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                                    PF_LayerDef* output, void* extra);

#ifdef __cplusplus
}
#endif

#endif
