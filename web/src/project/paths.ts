export const kProjectsPath = '/api/v1/internal/projects';
export const projectPath = (id: string) => `/api/v1/internal/project/${encodeURIComponent(id)}`;
