// Stands in for the application root until session handling and navigation land.
export function App() {
  return <div className="min-h-full" />;
}
