// A TableData payload as an HTML table; every header and cell goes in as text.
const isList = Array.isArray;

function errorBox(className, text) {
  const box = document.createElement('div');
  box.className = className;
  box.textContent = text;
  return box;
}

const cellText = (value) => (value === null || value === undefined ? '' : String(value));

export const TableRenderer = {
  create(data) {
    if (!data || !data.headers || !data.rows || !isList(data.headers) || !isList(data.rows)
      || !data.rows.every(isList)) {
      return errorBox('table-error', 'Invalid table data');
    }
    const wrapper = document.createElement('div');
    wrapper.className = 'table-wrapper';
    if (data.title) {
      const title = document.createElement('h3');
      title.className = 'table-title';
      title.textContent = cellText(data.title);
      wrapper.append(title);
    }
    const container = document.createElement('div');
    container.className = 'table-container';
    const table = document.createElement('table');
    table.className = 'dynamic-table';
    const head = table.createTHead().insertRow();
    for (const header of data.headers) {
      const th = document.createElement('th');
      th.textContent = cellText(header);
      head.append(th);
    }
    const body = table.createTBody();
    for (const row of data.rows) {
      const tr = body.insertRow();
      for (const cell of row) tr.insertCell().textContent = cellText(cell);
    }
    container.append(table);
    wrapper.append(container);
    return wrapper;
  },
};

export { errorBox };
