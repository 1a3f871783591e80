// The GraphQL service: a schema made from table metadata, where-clauses and orders compiled to
// SQL whose identifiers come only from that metadata and whose values are only bound parameters,
// and row permissions added at the root and at every relationship hop.
import {
  GraphQLBoolean, GraphQLEnumType, GraphQLError, GraphQLInputObjectType, GraphQLInt, GraphQLList,
  GraphQLNonNull, GraphQLObjectType, GraphQLScalarType, GraphQLSchema, GraphQLString, Kind, parse,
} from 'graphql';
import { createHandler } from 'graphql-http';
import { UUID_RE } from './http-util.js';

const MAX_BOOL_EXP_DEPTH = 10;
const MAX_SELECTION_DEPTH = 8;
const MAX_TOKENS = 2000;
const MAX_ROWS = 1000;

const badInput = (message) => new GraphQLError(message, { extensions: { code: 'validation-failed' } });

const uuidScalar = new GraphQLScalarType({
  name: 'uuid',
  description: 'A UUID in canonical text form',
  serialize: (value) => String(value),
  parseValue(value) {
    if (typeof value !== 'string' || !UUID_RE.test(value)) throw badInput(`invalid uuid: ${JSON.stringify(value)}`);
    return value.toLowerCase();
  },
  parseLiteral(ast) {
    if (ast.kind !== Kind.STRING || !UUID_RE.test(ast.value)) throw badInput('invalid uuid literal');
    return ast.value.toLowerCase();
  },
});

function parseTimestamp(value) {
  const date = typeof value === 'string' && /^\d{4}-\d{2}-\d{2}/.test(value) ? new Date(value) : null;
  if (!date || Number.isNaN(date.getTime())) throw badInput(`invalid timestamptz: ${JSON.stringify(value)}`);
  return date.toISOString();
}

const timestampScalar = new GraphQLScalarType({
  name: 'timestamptz',
  description: 'A point in time as ISO 8601 text',
  serialize: (value) => String(value),
  parseValue: parseTimestamp,
  parseLiteral(ast) {
    if (ast.kind !== Kind.STRING) throw badInput('invalid timestamptz literal');
    return parseTimestamp(ast.value);
  },
});

const SCALARS = { Int: GraphQLInt, String: GraphQLString, uuid: uuidScalar, timestamptz: timestampScalar };

// Column names are the only identifiers that reach SQL, and they are fixed here.
const TABLES = {
  organizations: {
    columns: { id: 'Int', uuid: 'uuid', name: 'String', created_at: 'timestamptz', deleted_at: 'timestamptz' },
    relationships: {},
    // Organizations the user belongs to.
    permission: (a) => ({ sql: `${a}."id" IN (SELECT "organization_id" FROM "memberships" WHERE "user_id" = ?)`, params: (u) => [u] }),
  },
  drones: {
    columns: {
      id: 'Int', uuid: 'uuid', name: 'String', organization_id: 'Int', created_at: 'timestamptz', deleted_at: 'timestamptz',
    },
    relationships: { organization: { table: 'organizations', column: 'organization_id', target: 'id' } },
    // Drones of the user's organizations, and the user's own drones that belong to none.
    permission: (a) => ({
      sql: `(${a}."organization_id" IN (SELECT "organization_id" FROM "memberships" WHERE "user_id" = ?)`
        + ` OR (${a}."organization_id" IS NULL AND ${a}."owner_id" = ?))`,
      params: (u) => [u, u],
    }),
  },
};

const OPERATORS = { _eq: '=', _neq: '<>', _gt: '>', _gte: '>=', _lt: '<', _lte: '<=' };

const orderByEnum = new GraphQLEnumType({
  name: 'order_by',
  values: {
    asc: { value: 'ASC NULLS LAST' },
    asc_nulls_first: { value: 'ASC NULLS FIRST' },
    asc_nulls_last: { value: 'ASC NULLS LAST' },
    desc: { value: 'DESC NULLS FIRST' },
    desc_nulls_first: { value: 'DESC NULLS FIRST' },
    desc_nulls_last: { value: 'DESC NULLS LAST' },
  },
});

function comparisonType(scalarName) {
  const scalar = SCALARS[scalarName];
  const fields = { _is_null: { type: GraphQLBoolean }, _in: { type: new GraphQLList(new GraphQLNonNull(scalar)) },
    _nin: { type: new GraphQLList(new GraphQLNonNull(scalar)) } };
  for (const op of Object.keys(OPERATORS)) fields[op] = { type: scalar };
  return new GraphQLInputObjectType({ name: `${scalarName}_comparison_exp`, fields });
}

// Compiles one comparison object of a column into SQL; an empty object matches every row.
function compileComparison(column, comparison, params) {
  const parts = [];
  for (const [op, value] of Object.entries(comparison)) {
    if (op === '_is_null') {
      if (value === null) throw badInput('_is_null: null is not allowed');
      parts.push(`${column} IS ${value ? '' : 'NOT '}NULL`);
    } else if (op === '_in' || op === '_nin') {
      if (value === null) throw badInput(`${op}: null is not allowed`);
      if (value.length > 1000) throw badInput(`${op} takes at most 1000 values`);
      if (value.length === 0) { parts.push(op === '_in' ? '0' : '1'); continue; }
      parts.push(`${column} ${op === '_in' ? 'IN' : 'NOT IN'} (${value.map(() => '?').join(', ')})`);
      params.push(...value);
    } else {
      if (value === null) throw badInput(`${op}: null is not allowed; use _is_null`);
      parts.push(`${column} ${OPERATORS[op]} ?`);
      params.push(value);
    }
  }
  return parts.length ? parts.map((p) => `(${p})`).join(' AND ') : '1';
}

// Compiles a boolean expression over a table into SQL; aliases come from a counter.
function compileBoolExp(tableName, exp, alias, state, depth) {
  if (depth > MAX_BOOL_EXP_DEPTH) throw badInput(`where-clause nested deeper than ${MAX_BOOL_EXP_DEPTH} levels`);
  const table = TABLES[tableName];
  const parts = [];
  for (const [key, value] of Object.entries(exp)) {
    if (value === null) throw badInput(`${key}: null is not allowed`);
    if (key === '_and' || key === '_or') {
      const inner = value.map((e) => `(${compileBoolExp(tableName, e, alias, state, depth + 1)})`);
      parts.push(inner.length ? inner.join(key === '_and' ? ' AND ' : ' OR ') : (key === '_and' ? '1' : '0'));
    } else if (key === '_not') {
      parts.push(`NOT (${compileBoolExp(tableName, value, alias, state, depth + 1)})`);
    } else if (key in table.columns) {
      parts.push(compileComparison(`${alias}."${key}"`, value, state.params));
    } else if (key in table.relationships) {
      const rel = table.relationships[key];
      const target = `t${state.next++}`;
      const permission = TABLES[rel.table].permission(target);
      state.params.push(...permission.params(state.userId));
      const inner = compileBoolExp(rel.table, value, target, state, depth + 1);
      parts.push(`EXISTS (SELECT 1 FROM "${rel.table}" AS ${target} WHERE ${target}."${rel.target}" = ${alias}."${rel.column}"`
        + ` AND ${permission.sql} AND (${inner}))`);
    } else {
      throw badInput(`unknown field ${key}`);
    }
  }
  return parts.length ? parts.map((p) => `(${p})`).join(' AND ') : '1';
}

function compileOrderBy(tableName, orderBy, alias) {
  const terms = [];
  for (const entry of orderBy ?? []) {
    for (const [column, direction] of Object.entries(entry)) {
      if (direction === null) continue;
      if (!(column in TABLES[tableName].columns)) throw badInput(`cannot order by ${column}`);
      terms.push(`${alias}."${column}" ${direction}`);
    }
  }
  terms.push(`${alias}."id" ASC`); // stable order for equal keys
  return terms.join(', ');
}

// Builds the SELECT for a root field; exported for tests that look at the emitted SQL.
export function compileSelect(tableName, args, userId) {
  const state = { params: [], next: 1, userId };
  const permission = TABLES[tableName].permission('t0');
  state.params.push(...permission.params(userId));
  const where = compileBoolExp(tableName, args.where ?? {}, 't0', state, 0);
  const limit = args.limit ?? MAX_ROWS;
  const offset = args.offset ?? 0;
  if (limit < 0 || offset < 0) throw badInput('limit and offset must not be negative');
  const sql = `SELECT t0.* FROM "${tableName}" AS t0 WHERE (${permission.sql}) AND (${where})`
    + ` ORDER BY ${compileOrderBy(tableName, args.order_by, 't0')} LIMIT ? OFFSET ?`;
  return { sql, params: [...state.params, Math.min(limit, MAX_ROWS), offset] };
}

function buildSchema() {
  const comparisons = Object.fromEntries(Object.keys(SCALARS).map((s) => [s, comparisonType(s)]));
  const objectTypes = {};
  const boolExps = {};
  const orderBys = {};
  for (const [name, table] of Object.entries(TABLES)) {
    boolExps[name] = new GraphQLInputObjectType({
      name: `${name}_bool_exp`,
      fields: () => ({
        _and: { type: new GraphQLList(new GraphQLNonNull(boolExps[name])) },
        _or: { type: new GraphQLList(new GraphQLNonNull(boolExps[name])) },
        _not: { type: boolExps[name] },
        ...Object.fromEntries(Object.entries(table.columns).map(([c, s]) => [c, { type: comparisons[s] }])),
        ...Object.fromEntries(Object.entries(table.relationships).map(([r, rel]) => [r, { type: boolExps[rel.table] }])),
      }),
    });
    orderBys[name] = new GraphQLInputObjectType({
      name: `${name}_order_by`,
      fields: Object.fromEntries(Object.keys(table.columns).map((c) => [c, { type: orderByEnum }])),
    });
    objectTypes[name] = new GraphQLObjectType({
      name,
      fields: () => ({
        ...Object.fromEntries(Object.entries(table.columns).map(([c, s]) => [c, {
          type: c === 'id' || c === 'uuid' || c === 'name' || c === 'created_at' ? new GraphQLNonNull(SCALARS[s]) : SCALARS[s],
        }])),
        ...Object.fromEntries(Object.entries(table.relationships).map(([r, rel]) => [r, {
          type: objectTypes[rel.table],
          resolve(row, _args, ctx) {
            if (row[rel.column] === null) return null;
            const { sql, params } = compileSelect(rel.table, { where: { [rel.target]: { _eq: row[rel.column] } }, limit: 1 }, ctx.user.id);
            return ctx.db.prepare(sql).get(...params) ?? null;
          },
        }])),
      }),
    });
  }
  const rootFields = {};
  for (const name of Object.keys(TABLES)) {
    rootFields[name] = {
      type: new GraphQLNonNull(new GraphQLList(new GraphQLNonNull(objectTypes[name]))),
      args: {
        where: { type: boolExps[name] },
        order_by: { type: new GraphQLList(new GraphQLNonNull(orderBys[name])) },
        limit: { type: GraphQLInt },
        offset: { type: GraphQLInt },
      },
      resolve(_root, args, ctx) {
        const { sql, params } = compileSelect(name, args, ctx.user.id);
        return ctx.db.prepare(sql).all(...params);
      },
    };
  }
  return new GraphQLSchema({ query: new GraphQLObjectType({ name: 'query_root', fields: rootFields }) });
}

// Refuses selections nested deeper than the limit (fragments are followed).
function selectionDepthRule(context) {
  const fragments = new Map();
  for (const def of context.getDocument().definitions) {
    if (def.kind === Kind.FRAGMENT_DEFINITION) fragments.set(def.name.value, def);
  }
  const depthOf = (selectionSet, seen) => {
    let max = 0;
    for (const sel of selectionSet?.selections ?? []) {
      if (sel.kind === Kind.FIELD) {
        max = Math.max(max, sel.selectionSet ? 1 + depthOf(sel.selectionSet, seen) : 1);
      } else if (sel.kind === Kind.INLINE_FRAGMENT) {
        max = Math.max(max, depthOf(sel.selectionSet, seen));
      } else if (sel.kind === Kind.FRAGMENT_SPREAD && !seen.has(sel.name.value)) {
        const frag = fragments.get(sel.name.value);
        if (frag) max = Math.max(max, depthOf(frag.selectionSet, new Set([...seen, sel.name.value])));
      }
    }
    return max;
  };
  return {
    OperationDefinition(node) {
      if (depthOf(node.selectionSet, new Set()) > MAX_SELECTION_DEPTH) {
        context.reportError(new GraphQLError(`query nested deeper than ${MAX_SELECTION_DEPTH} levels`, { nodes: [node] }));
      }
    },
  };
}

export function createGraphqlHandler({ db, log }) {
  const schema = buildSchema();
  const handler = createHandler({
    schema,
    parse: (source) => parse(source, { maxTokens: MAX_TOKENS }),
    validationRules: (_req, _args, specified) => [...specified, selectionDepthRule],
    context: (req) => ({ db, user: req.context.user }),
    formatError(err) {
      // Errors of the request itself (syntax, validation, bad values) are shown; anything a
      // resolver threw that is not a GraphQLError is our fault and is masked.
      const ours = err instanceof GraphQLError && (!err.originalError || err.originalError instanceof GraphQLError);
      if (ours) return err;
      log.error(`graphql: ${err.originalError?.stack ?? err.message}`);
      return new GraphQLError('internal error', { extensions: { code: 'internal' } });
    },
  });
  // Runs one request; every answer with errors gets a 4xx (500 only for our own faults).
  return async function execute({ method, url, headers, body, user }) {
    const [text, init] = await handler({
      method, url, body, raw: null, context: { user },
      headers: { get: (name) => headers[name.toLowerCase()] ?? null },
    });
    let status = init?.status ?? 200;
    if (status === 200 && text) {
      const result = JSON.parse(text);
      if (result.errors?.length) status = result.errors.some((e) => e.extensions?.code === 'internal') ? 500 : 400;
    }
    return { status, body: text, headers: init?.headers ?? {} };
  };
}

export { buildSchema };
