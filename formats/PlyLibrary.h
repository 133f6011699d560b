/* PLY file library: a small C interface for reading and writing PLY files
 * (ascii, binary little-endian, binary big-endian) value by value.
 *
 * Reading: ply_open, ply_read_header, walk the elements and properties,
 * ply_set_read_cb on the properties wanted, ply_read, ply_close. ply_read
 * visits the elements in header order and calls a property's callback once
 * per scalar value (length 1, value index 0) and, for a list, once for its
 * length (value index -1) and once per entry (0 ... length - 1).
 *
 * Writing: ply_create, ply_add_element and its properties, ply_write_header,
 * ply_write once per value in file order (a list's length first), ply_close.
 *
 * Header lines end as the first line does (LF, CR LF or CR alone); a UTF-8
 * byte-order mark before "ply" is skipped.
 *
 * Functions returning int give 1 on success and 0 on failure; every failure
 * is first reported through the error callback (the default one prints
 * "RPly: <message>\n" on standard error). When a failure was caused by
 * exhausted memory, errno is ENOMEM afterwards. Header counts never size an
 * allocation. Numbers are read and written in the C conventions ('.'),
 * whatever the locale.
 */
#ifndef TRELVIX_PLY_LIBRARY_H
#define TRELVIX_PLY_LIBRARY_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct t_ply_* p_ply;
typedef struct t_ply_element_* p_ply_element;
typedef struct t_ply_property_* p_ply_property;
typedef struct t_ply_argument_* p_ply_argument;

typedef enum e_ply_storage_mode_ {
    PLY_BIG_ENDIAN = 0,
    PLY_LITTLE_ENDIAN = 1,
    PLY_ASCII = 2,
    PLY_DEFAULT = 3 /* the machine's own byte order, binary */
} e_ply_storage_mode;

/* Both spellings of each scalar type; a file's "float32" reads as PLY_FLOAT32,
 * its "float" as PLY_FLOAT. PLY_NONE is the length and value type of a scalar
 * property. */
typedef enum e_ply_type {
    PLY_NONE = -1,
    PLY_INT8, PLY_UINT8, PLY_INT16, PLY_UINT16,
    PLY_INT32, PLY_UIN32, PLY_FLOAT32, PLY_FLOAT64,
    PLY_CHAR, PLY_UCHAR, PLY_SHORT, PLY_USHORT,
    PLY_INT, PLY_UINT, PLY_FLOAT, PLY_DOUBLE,
    PLY_LIST
} e_ply_type;

typedef void (*p_ply_error_cb)(p_ply ply, const char* message);
/* Returns non-zero to go on, 0 to stop the read ("Aborted by user"). */
typedef int (*p_ply_read_cb)(p_ply_argument argument);

/* --- reading --- */
/* Null when the file cannot be opened. A null error_cb selects the default. */
p_ply ply_open(const char* name, p_ply_error_cb error_cb, long idata, void* pdata);
int ply_read_header(p_ply ply);
/* Binds the first property of that name; returns the element's instance
 * count, or 0 when the element or property does not exist. */
long ply_set_read_cb(p_ply ply, const char* element_name, const char* property_name, p_ply_read_cb read_cb,
                     void* pdata, long idata);
int ply_read(p_ply ply);
/* The storage mode of a file whose header was read (0, 1 or 2); -1 before. */
int ply_get_storage_mode(p_ply ply);

/* Header walks: pass null for the first item; null after the last. */
p_ply_element ply_get_next_element(p_ply ply, p_ply_element last);
p_ply_property ply_get_next_property(p_ply_element element, p_ply_property last);
const char* ply_get_next_comment(p_ply ply, const char* last);
const char* ply_get_next_obj_info(p_ply ply, const char* last);
int ply_get_element_info(p_ply_element element, const char** name, long* ninstances);
int ply_get_property_info(p_ply_property property, const char** name, e_ply_type* type, e_ply_type* length_type,
                          e_ply_type* value_type);
int ply_get_ply_user_data(p_ply ply, void** pdata, long* idata);

/* Callback arguments; any out pointer may be null. */
int ply_get_argument_element(p_ply_argument argument, p_ply_element* element, long* instance_index);
int ply_get_argument_property(p_ply_argument argument, p_ply_property* property, long* length,
                              long* value_index);
int ply_get_argument_user_data(p_ply_argument argument, void** pdata, long* idata);
double ply_get_argument_value(p_ply_argument argument);

/* --- writing --- */
p_ply ply_create(const char* name, e_ply_storage_mode storage_mode, p_ply_error_cb error_cb, long idata,
                 void* pdata);
int ply_add_element(p_ply ply, const char* name, long ninstances);
int ply_add_scalar_property(p_ply ply, const char* name, e_ply_type type);
int ply_add_list_property(p_ply ply, const char* name, e_ply_type length_type, e_ply_type value_type);
int ply_add_comment(p_ply ply, const char* comment);
int ply_add_obj_info(p_ply ply, const char* obj_info);
int ply_write_header(p_ply ply);
/* The next value in file order; refused when it does not fit its type (an
 * integer type takes the value truncated towards zero; a list length must be
 * a whole number) or every declared value was written. */
int ply_write(p_ply ply, double value);

/* Closes and frees the handle (also after a failure); for a written file 0
 * when buffered data could not be written or the file not closed. */
int ply_close(p_ply ply);

#ifdef __cplusplus
}
#endif

#endif
