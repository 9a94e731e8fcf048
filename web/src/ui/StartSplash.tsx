// The boot splash of index.html with a line saying what the start is doing, shown while a long
// step (a database's conversion to its new page size) keeps the program from finishing its start.
export function StartSplash({ text }: { text: string }) {
  return (
    <div id="boot-splash" role="status" aria-label="Kestrune is starting" data-state="converting">
      <div className="splash-name">Kestrune</div>
      <div className="splash-bar"></div>
      <p className="splash-progress">{text}</p>
      <p className="splash-progress muted">Agents' hook calls are taken meanwhile and recorded once it is done.</p>
    </div>
  );
}
