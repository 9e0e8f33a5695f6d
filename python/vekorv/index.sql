-- The archive index: the catalogue of measurements below some roots, kept in a file so that a
-- query answers without touching the measurements, and an update reads only what changed.
-- `vekorv index` (which builds this text into the program) and the Python package (which reads
-- it beside its modules) both make and read this schema; docs/index.md describes it.
--
-- Texts are UTF-8; persistent keys are BLOBs holding the driver's bytes. Dates are
-- 'YYYY-MM-DD hh:mm:ss.ffffff' in the header's own time, so that they order as texts; times of
-- update are the same form in UTC. File sizes are bytes, modification times nanoseconds since
-- 1970-01-01 UTC; a file that was not there has NULL for both.

CREATE TABLE IF NOT EXISTS vekorv_index (
  name  TEXT PRIMARY KEY,   -- 'schema': the version of this text
  value TEXT NOT NULL
);
INSERT OR IGNORE INTO vekorv_index (name, value) VALUES ('schema', '1');

-- One row per root an update was given.
CREATE TABLE IF NOT EXISTS roots (
  root    TEXT PRIMARY KEY,  -- the root's full path
  options TEXT NOT NULL,     -- the driver's options the rows were read with (JSON)
  updated TEXT NOT NULL      -- when the last update of the root ended (UTC)
);

-- The folders below a root that an update listed, with their modification time then: a folder
-- whose time is the same still holds the same names, and is not listed again.
-- Its time is taken before the listing, and trusted only when the folder had not changed for a
-- second before it was listed (a change within the time's resolution would not show).
CREATE TABLE IF NOT EXISTS folders (
  root     TEXT NOT NULL REFERENCES roots (root) ON DELETE CASCADE,
  names    BLOB NOT NULL,    -- the names below the root as the driver lists them, joined by
                             -- '/'; empty for the root itself
  modified INTEGER,          -- its modification time when it was listed
  listed   INTEGER NOT NULL, -- when it was listed
  PRIMARY KEY (root, names)
);

-- One row per DAT file below a root.
CREATE TABLE IF NOT EXISTS measurements (
  id              INTEGER PRIMARY KEY,
  root            TEXT NOT NULL REFERENCES roots (root) ON DELETE CASCADE,
  path            TEXT NOT NULL,  -- below the root, as the catalogue's column path
  folder          BLOB NOT NULL,  -- the names of its folder, as folders.names
  name            BLOB NOT NULL,  -- the file's name as the driver lists it
  sort_key        BLOB NOT NULL,  -- orders the rows as the catalogue walks: by folder, files
                                  -- by name before the subfolders by name
  title           TEXT,
  date            TEXT,           -- the header's date and time; NULL: none
  date_text       TEXT,           -- the header's own date and time texts, without a format
  date_source     TEXT,           -- 'format', 'common form' or 'none'; NULL for an error
  file_key        BLOB,
  error           TEXT,           -- why the measurement cannot be read; NULL when it reads
  header_size     INTEGER,
  header_modified INTEGER,
  folder_modified INTEGER,        -- for an error: the folder's time, since a data file that
                                  -- appears can mend it
  updated         TEXT NOT NULL,  -- the update that read the header (UTC)
  UNIQUE (root, path)
);
CREATE INDEX IF NOT EXISTS measurements_by_date ON measurements (date);
CREATE INDEX IF NOT EXISTS measurements_by_order ON measurements (root, sort_key);
CREATE INDEX IF NOT EXISTS measurements_by_folder ON measurements (root, folder);

-- One row per channel of a measurement that reads.
CREATE TABLE IF NOT EXISTS channels (
  measurement   INTEGER NOT NULL REFERENCES measurements (id) ON DELETE CASCADE,
  number        INTEGER NOT NULL,  -- from 1
  channel       TEXT NOT NULL,
  unit          TEXT,
  type          TEXT,              -- NULL for an implicit channel
  layout        TEXT,              -- 'CHANNEL', 'BLOCK' or 'implicit'
  length        INTEGER,
  minimum       REAL,
  maximum       REAL,
  key           BLOB,
  data_file     TEXT,              -- the data file's full path; NULL for an implicit channel
  data_size     INTEGER,
  data_modified INTEGER,
  PRIMARY KEY (measurement, number)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS channels_by_name ON channels (channel);
CREATE INDEX IF NOT EXISTS channels_by_unit ON channels (unit);

-- The catalogue's rows: one per channel, and one without a channel for a measurement that
-- cannot be read or has no channels.
CREATE VIEW IF NOT EXISTS catalog AS
SELECT m.root, m.path, m.title, m.date, m.date_text, m.date_source, c.channel, c.number,
       c.unit, c.type, c.layout, c.length, c.minimum, c.maximum, c.key, m.file_key, m.error,
       m.header_size, m.header_modified, c.data_file, c.data_size, c.data_modified, m.updated,
       m.sort_key
FROM measurements AS m LEFT JOIN channels AS c ON c.measurement = m.id;
