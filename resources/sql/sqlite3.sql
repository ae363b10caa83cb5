-- Named queries of the SQLite backend.

-- query: zokwt.variables.create
create table if not exists variables (
  id integer primary key autoincrement,
  variable_name varchar(256) not null unique,
  variable_value json not null
);
