#pragma once
// The organizer's catalog tables as the converter reads them, for the sample maker and
// the tests' small catalogs. Types as the organizer declares them; the columns it does
// not read are left out.

namespace varnholt::tools {

inline constexpr const char* kOrganizerSchema = R"(
CREATE TABLE volume_table( id INTEGER PRIMARY KEY, type TEXT, drive_path_if_builtin TEXT, serial TEXT, description TEXT );
CREATE TABLE media_table( id INTEGER PRIMARY KEY, volume_id INTEGER, full_filepath TEXT, mime_type TEXT );
CREATE TABLE media_to_metadata_table( media_id INTEGER, metadata_id INTEGER );
CREATE TABLE metadata_description_table( id INTEGER PRIMARY KEY, identifier TEXT );
CREATE TABLE metadata_integer_table( id INTEGER PRIMARY KEY, description_id INTEGER, value INTEGER );
CREATE TABLE metadata_date_time_table( id INTEGER PRIMARY KEY, description_id INTEGER, value TEXT );
CREATE TABLE metadata_string_table( id INTEGER PRIMARY KEY, description_id INTEGER, value TEXT );
CREATE TABLE metadata_decimal_table( id INTEGER PRIMARY KEY, description_id INTEGER, value REAL );
CREATE TABLE tag_table( id INTEGER PRIMARY KEY, parent_id INTEGER, name TEXT, type_name TEXT );
CREATE TABLE tag_to_media_table( media_id INTEGER, tag_id INTEGER, media_index INTEGER );
CREATE TABLE media_stack_to_media_table( media_id INTEGER, stack_tag_id INTEGER, media_index INTEGER );
CREATE TABLE version_stack_to_media_table( media_id INTEGER, stack_tag_id INTEGER, media_index INTEGER );
)";

}  // namespace varnholt::tools
